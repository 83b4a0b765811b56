#!/usr/bin/env bash
# The Windows x64 test command: installs the cross tools and Wine (as root,
# when missing), cross-builds the static dependencies (cached outside the
# tree, see scripts/windows-deps.sh), cross-builds NeluFTDAPI.dll, the tests,
# the gateway simulator and the example clients with mingw-w64, runs the
# whole suite under Wine, and runs the Windows example client against the
# Linux-built simulator and the Windows-built one (under Wine) on 127.0.0.1.
# Safe to rerun: the builds are incremental and the cached dependencies are
# reused; the Wine server it starts is stopped on every exit.
#   scripts/test-windows.sh
# Build directories: build/windows (Windows) and build/windows-host (the
# Linux simulator).
set -euo pipefail
fail() {
    echo "test-windows.sh: $*" >&2
    exit 1
}
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
build=$root/build/windows
host=$root/build/windows-host
wine64=/usr/lib/wine/wine64

NELU_EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine \
    ${NELU_EXTRA_PACKAGES:-}" "$root/scripts/deps.sh"
[ -x "$wine64" ] || fail "the Wine 64-bit loader $wine64 is missing (package wine64)"

prefix=$("$root/scripts/windows-deps.sh" | tail -n 1) || fail "building the Windows dependencies failed"
echo "== Windows dependencies in $prefix"

mkdir -p "$root/build"
echo "== configure and build $build"
cmake -S "$root" -B "$build" -G Ninja -DNELU_WERROR=ON -DNELU_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DNELU_WIN_PREFIX="$prefix" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; fail "configuring the Windows build failed"; }
ninja -C "$build" >"$build.build.log" 2>&1 ||
    { tail -n 80 "$build.build.log"; fail "the Windows build failed (log: $build.build.log)"; }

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
# A server left by an interrupted run of this prefix goes first.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -p >/dev/null 2>&1 </dev/null || fail "cannot start the Wine server"
"$wine64" wineboot -i >/dev/null 2>&1 </dev/null || true

echo "== tests in $build (under Wine)"
# A test program that Wine fails to start under load shows as a failure in
# no time; such a test gets two more runs. A test that fails on its own
# merits fails all three.
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:3) ||
    fail "Windows tests failed under Wine (rerun one with: cd $build && ctest -R <name> -V)"

# The Windows library against both simulators: the Linux-built one, and the
# Windows-built one under Wine. The example client must see every order
# acknowledged and market data arrive over UDP.
echo "== configure and build the Linux simulator in $host"
cmake -S "$root" -B "$host" -G Ninja -DNELU_BUILD_TESTS=OFF -DNELU_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$host.configure.log" 2>&1 ||
    { cat "$host.configure.log"; fail "configuring the Linux simulator failed"; }
ninja -C "$host" nelu-gwsim >"$host.build.log" 2>&1 ||
    { tail -n 60 "$host.build.log"; fail "building the Linux simulator failed"; }

link_key="windows-link-key"
# The test account in a file, so that no password shows in the process list.
(umask 077 && printf 'demo:demo-pass\n' >"$work/users")

# against <label> <simulator command...>: starts the simulator in $work (it
# writes its port to $work/port), runs the Windows client against it and
# stops the simulator again.
against() {
    local label=$1
    shift
    rm -f "$work/port" "$work/client.log"
    udp_port=$(( 40000 + RANDOM % 20000 ))
    printf '%d\n' "$udp_port" >"$work/APIConfig.dat"
    (cd "$work" && exec "$@" --port 0 --port-file port --udp-port "$udp_port" \
        --link-key "$link_key" --users-file users --c3 --quiet) >"$work/gwsim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 1 600); do
        [ -s "$work/port" ] && break
        kill -0 "$sim_pid" 2>/dev/null || { cat "$work/gwsim.log"; fail "the $label simulator exited"; }
        sleep 0.05
    done
    [ -s "$work/port" ] || { cat "$work/gwsim.log"; fail "the $label simulator did not start"; }
    local port
    port=$(tr -d '\r\n' <"$work/port")
    echo "== Windows example client against the $label simulator on 127.0.0.1:$port"
    if ! (cd "$work" && "$wine64" "$build/bin/trading_client.exe" 127.0.0.1 "$port" 200 3 . \
        "$link_key") >"$work/client.log" 2>&1; then
        cat "$work/client.log"
        fail "the Windows client failed against the $label simulator"
    fi
    grep -q '^  market-data packages received [1-9]' "$work/client.log" ||
        { cat "$work/client.log"; fail "no market data reached the Windows client ($label simulator)"; }
    sed -n '/^Summary/,$p' "$work/client.log"
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}
against Linux "$host/tools/nelu-gwsim"
against Windows "$wine64" "$build/bin/nelu-gwsim.exe"

echo "== all Windows tests passed"
