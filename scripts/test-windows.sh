#!/usr/bin/env bash
# The Windows x64 test command: installs the cross tools and Wine (as root,
# when missing), cross-builds the static dependencies (cached outside the
# tree, see scripts/windows-deps.sh), cross-builds NeluFTDAPI.dll, the tests,
# the gateway simulator and the example clients with mingw-w64, runs the
# whole suite under Wine, and runs the Windows example client against the
# Linux-built simulator on 127.0.0.1.
#   scripts/test-windows.sh
# Build directories: build/windows (Windows) and build/windows-host (the
# Linux simulator).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
build=$root/build/windows
host=$root/build/windows-host
wine64=/usr/lib/wine/wine64

NELU_EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine \
    ${NELU_EXTRA_PACKAGES:-}" "$root/scripts/deps.sh"
[ -x "$wine64" ] || { echo "the Wine 64-bit loader $wine64 is missing" >&2; exit 1; }

prefix=$("$root/scripts/windows-deps.sh" | tail -n 1)
echo "== Windows dependencies in $prefix"

mkdir -p "$root/build"
echo "== configure and build $build"
cmake -S "$root" -B "$build" -G Ninja -DNELU_WERROR=ON -DNELU_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DNELU_WIN_PREFIX="$prefix" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
ninja -C "$build" >"$build.build.log" 2>&1 || { tail -n 80 "$build.build.log"; exit 1; }

# Wine keeps its own prefix in the build tree. Its background server would
# hold CTest's output pipes open, so one persistent server runs for the
# whole run, and the prefix is created before the first test (a cold prefix
# takes longer than a test discovery may).
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d /tmp/nelu-win.XXXXXX)
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine64" wineboot -i >/dev/null 2>&1 </dev/null || true

echo "== tests in $build (under Wine)"
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 300)

# The Windows library against the Linux-built simulator.
echo "== configure and build the Linux simulator in $host"
cmake -S "$root" -B "$host" -G Ninja -DNELU_BUILD_TESTS=OFF -DNELU_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$host.configure.log" 2>&1 ||
    { cat "$host.configure.log"; exit 1; }
ninja -C "$host" nelu-gwsim >"$host.build.log" 2>&1 || { tail -n 60 "$host.build.log"; exit 1; }

udp_port=$(( 40000 + RANDOM % 20000 ))
printf '%d\n' "$udp_port" >"$work/APIConfig.dat"
link_key="windows-link-key"
"$host/tools/nelu-gwsim" --port 0 --port-file "$work/port" --udp-port "$udp_port" \
    --link-key "$link_key" --user demo:demo-pass --c3 --quiet >"$work/gwsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 200); do
    [ -s "$work/port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/gwsim.log"; exit 1; }
    sleep 0.05
done
[ -s "$work/port" ] || { echo "the simulator did not start"; cat "$work/gwsim.log"; exit 1; }
port=$(cat "$work/port")
echo "== Windows example client against the Linux simulator on 127.0.0.1:$port"
(cd "$work" && "$wine64" "$build/bin/trading_client.exe" 127.0.0.1 "$port" 200 3 . "$link_key")

echo "== all Windows tests passed"
