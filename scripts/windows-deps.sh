#!/usr/bin/env bash
# Cross-builds the static Windows x64 dependencies of the library with
# mingw-w64: LZO 2 and OpenSSL's libcrypto from Debian's source packages, and
# GoogleTest/GMock from /usr/src/googletest. The result is cached outside the
# tree, keyed by the versions, so a second run only prints the prefix:
#   ${NELU_WIN_CACHE:-$HOME/.cache/nelu-win}/lzo2-<v>_openssl-<v>_gtest-<v>
# The last line of the output is that prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
triple=x86_64-w64-mingw32
cache=${NELU_WIN_CACHE:-$HOME/.cache/nelu-win}

log() { echo "== $*" >&2; }
# Another install may hold the package manager's lock: wait for it rather
# than fail at once.
apt_get() { apt-get -o DPkg::Lock::Timeout="${NELU_APT_LOCK_TIMEOUT:-600}" "$@"; }

# Debian's source index is needed once to learn the versions and fetch the
# tarballs; add it when it is missing (root only).
src_list=/etc/apt/sources.list.d/nelu-deb-src.sources
src_entries='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
'
if ! apt-cache showsrc lzo2 >/dev/null 2>&1 || [ -z "$(apt-cache showsrc lzo2 2>/dev/null)" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        {
            echo "The Debian source index is missing. As root, write $src_list:"
            printf '%s' "$src_entries"
            echo "then run: apt-get -o DPkg::Lock::Timeout=600 update"
        } >&2
        exit 1
    fi
    log "adding the Debian source index"
    printf '%s' "$src_entries" >"$src_list"
    apt_get update -qq >/dev/null
fi

# The newest version the source index offers.
src_version() {
    apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1
}
upstream() {  # 3.0.22-1~deb12u2 -> 3.0.22
    local v=${1#*:}
    echo "${v%%-*}"
}

lzo_v=$(upstream "$(src_version lzo2)")
ssl_v=$(upstream "$(src_version openssl)")
gtest_v=$(upstream "$(dpkg-query -W -f='${Version}' googletest)")
prefix=$cache/lzo2-${lzo_v}_openssl-${ssl_v}_gtest-${gtest_v}
mkdir -p "$prefix"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fetches the upstream tarball of a source package into $work and unpacks it.
# The security archive may serve only the .orig tarball, which is all a
# static build needs, so a failure to fetch the Debian parts is ignored.
fetch() {  # fetch <package> <upstream version>
    (cd "$work" && apt_get source --download-only "$1" >/dev/null 2>&1) || true
    local tarball
    tarball=$(ls "$work/$1_$2.orig.tar."* 2>/dev/null | grep -v '\.asc$' | head -n 1 || true)
    if [ -z "$tarball" ]; then
        echo "could not fetch the source of $1 $2" >&2
        exit 1
    fi
    mkdir -p "$work/$1"
    tar -xf "$tarball" -C "$work/$1" --strip-components=1
}

if [ ! -f "$prefix/.lzo2-done" ]; then
    log "building LZO $lzo_v for Windows"
    fetch lzo2 "$lzo_v"
    (cd "$work/lzo2" &&
        ./configure --host=$triple --prefix="$prefix" --disable-shared --enable-static \
            CC=$triple-gcc-posix >"$work/lzo2.log" 2>&1 &&
        make -j"$jobs" src/liblzo2.la >>"$work/lzo2.log" 2>&1 &&
        make install-libLTLIBRARIES install-pkgincludeHEADERS >>"$work/lzo2.log" 2>&1) ||
        { tail -n 40 "$work/lzo2.log" >&2; exit 1; }
    touch "$prefix/.lzo2-done"
fi

if [ ! -f "$prefix/.openssl-done" ]; then
    log "building OpenSSL $ssl_v libcrypto for Windows"
    fetch openssl "$ssl_v"
    # Only the static libcrypto; it has the default provider built in, so the
    # SM4 and DES ciphers need no configuration file at run time.
    (cd "$work/openssl" &&
        ./Configure mingw64 no-shared no-tests --cross-compile-prefix=$triple- \
            --prefix="$prefix" --libdir=lib >"$work/openssl.log" 2>&1 &&
        make -j"$jobs" build_generated >>"$work/openssl.log" 2>&1 &&
        make -j"$jobs" libcrypto.a >>"$work/openssl.log" 2>&1) ||
        { tail -n 40 "$work/openssl.log" >&2; exit 1; }
    mkdir -p "$prefix/include/openssl" "$prefix/lib"
    cp "$work/openssl/include/openssl/"*.h "$prefix/include/openssl/"
    cp "$work/openssl/libcrypto.a" "$prefix/lib/"
    touch "$prefix/.openssl-done"
fi

if [ ! -f "$prefix/.gtest-done" ]; then
    log "building GoogleTest $gtest_v for Windows"
    cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DNELU_WIN_PREFIX="$prefix" >"$work/gtest.log" 2>&1 &&
        ninja -C "$work/gtest" install >>"$work/gtest.log" 2>&1 ||
        { tail -n 40 "$work/gtest.log" >&2; exit 1; }
    touch "$prefix/.gtest-done"
fi

echo "$prefix"
