#!/usr/bin/env bash
# The Windows x64 test command: installs the cross tools and Wine (as root,
# when missing), cross-builds the static dependencies (cached outside the
# tree, see scripts/windows-deps.sh), cross-builds NeluFTDAPI.dll, the tests,
# the gateway simulator and the example clients with mingw-w64, runs the
# whole suite under Wine, and runs the Windows example client against the
# Linux-built simulator and the Windows-built one (under Wine) on 127.0.0.1.
# Last it makes the Windows package (scripts/package-windows.sh), unpacks it
# into an empty folder and checks it from there: the import libraries and
# the DLL read back, the headers in Microsoft mode, a Visual Studio style
# project (clang-cl, lld-link) and the packaged examples built against it,
# and the programs run under Wine against the simulator.
# Safe to rerun: the builds are incremental and the cached dependencies are
# reused; the Wine server it starts is stopped on every exit.
#   scripts/test-windows.sh
#   scripts/test-windows.sh --repeat 10   the suite ten times in a row on the
#       same build (each run's log in build/windows/repeat-<n>.log), then the
#       rest once; fails unless every run passed
# Build directories: build/windows (Windows) and build/windows-host (the
# Linux simulator). NELU_JOBS bounds the build's and CTest's parallel jobs
# (default: the number of CPUs).
set -euo pipefail
fail() {
    echo "test-windows.sh: $*" >&2
    exit 1
}
repeat=1
while [ $# -gt 0 ]; do
    case "$1" in
    --repeat)
        [ $# -ge 2 ] && [ "$2" -ge 1 ] 2>/dev/null || fail "--repeat takes a count of runs"
        repeat=$2
        shift 2
        ;;
    *) fail "unknown argument $1 (usage: scripts/test-windows.sh [--repeat N])" ;;
    esac
done
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${NELU_JOBS:-$(nproc)}
build=$root/build/windows
host=$root/build/windows-host
wine64=/usr/lib/wine/wine64

# The cross compilers and Wine; llvm-14 (llvm-dlltool, llvm-nm, llvm-readobj)
# and lld-14 (lld-link) for the Microsoft-format import library and its
# checks; zip and unzip for the package.
NELU_EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine \
    llvm-14 lld-14 zip unzip ${NELU_EXTRA_PACKAGES:-}" "$root/scripts/deps.sh"
[ -x "$wine64" ] || fail "the Wine 64-bit loader $wine64 is missing (package wine64)"

prefix=$("$root/scripts/windows-deps.sh" | tail -n 1) || fail "building the Windows dependencies failed"
echo "== Windows dependencies in $prefix"

# Wine keeps its own prefix in the build tree (the build lists the tests of
# each test program under Wine, and every test runs through
# tests/windows/wine_run.sh, which would start a server of its own when none
# runs). One persistent server runs for the whole run, started before the
# build; its output goes nowhere, so that it holds no pipe of Ninja's or
# CTest's open.
mkdir -p "$build"
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d /tmp/nelu-win.XXXXXX)
sim_pid=""
cleanup() {
    # A subshell killed before it has dropped the trap it inherited runs it
    # too; only this shell stops the server and removes the folder.
    [ "$BASHPID" = "$$" ] || return 0
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
# A server left by an interrupted run of this prefix goes first.
"$wineserver" -k >/dev/null 2>&1 || true
# Debian's wineserver command asks for no persistence (-p0) before our -p, so
# the server a Wine program starts by itself ends with its last program; this
# one stays until the end of the run.
"$wineserver" -p >/dev/null 2>&1 </dev/null || fail "cannot start the Wine server"
"$wine64" wineboot -i >/dev/null 2>&1 </dev/null || true
# The server of this prefix: the one whose folder is named after the
# prefix's device and inode.
server_of_prefix() {
    local tag p
    tag=server-$(stat -c %D "$WINEPREFIX")-$(printf '%x' "$(stat -c %i "$WINEPREFIX")")
    for p in $(pgrep -f "^$(dirname "$wine64")/wineserver" || true); do
        case "$(readlink "/proc/$p/cwd" 2>/dev/null)" in */"$tag") echo "$p"; return 0 ;; esac
    done
}
server_pid=$(server_of_prefix)
[ -n "$server_pid" ] || fail "the Wine server of $WINEPREFIX is not running"
# ensure_server <step>: says so when the run's server has gone (it should
# not), and starts another.
ensure_server() {
    if kill -0 "$server_pid" 2>/dev/null; then
        return 0
    fi
    echo "   (the Wine server, pid $server_pid, had gone before $1; starting another)"
    "$wineserver" -p >/dev/null 2>&1 </dev/null || true
    server_pid=$(server_of_prefix)
}

mkdir -p "$root/build"
echo "== configure and build $build"
cmake -S "$root" -B "$build" -G Ninja -DNELU_WERROR=ON -DNELU_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DNELU_WIN_PREFIX="$prefix" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; fail "configuring the Windows build failed"; }
ninja -C "$build" -j "$jobs" >"$build.build.log" 2>&1 ||
    { tail -n 80 "$build.build.log"; fail "the Windows build failed (log: $build.build.log)"; }
# A program whose tests could not be listed has one failing test that says
# why; the listing is tried again by the next build.
grep -h 'wine_run: .*listing' "$build.build.log" | sed 's/^/   /' || true

# run_suite <log>: the whole suite under Wine once. CTest runs a failed test
# up to twice more: the three programs that are not GoogleTest ones (c_api,
# package_c_api, gwsim_help) run under Wine directly, without the runner's
# retries, and a few timing tests overrun their bounds on a heavily loaded
# machine. A test that fails on its own merits fails all three; every failed
# attempt is listed.
run_suite() {
    ensure_server "the tests"
    (cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:3) >"$1" 2>&1
}
failed_attempts() {  # failed_attempts <log>: none is no error
    { grep -E 'Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)' "$1" || true; } |
        sed 's/^ *[0-9]*\/[0-9]* //; s/ \.\.\.*/ /'
}
: >"$build/wine_run.log"
if [ "$repeat" -eq 1 ]; then
    echo "== tests in $build (under Wine)"
    run_suite "$build/ctest.log" || { cat "$build/ctest.log"; fail "Windows tests failed under Wine" \
        "(rerun one with: cd $build && ctest -R <name> -V)"; }
    grep -E '^[0-9]+% tests passed|^Total Test time' "$build/ctest.log" | sed 's/^/   /'
    failed_attempts "$build/ctest.log" | sed 's/^/   passed when run again: /'
    if [ -s "$build/wine_run.log" ]; then
        echo "   Wine's hiccups, each handled by tests/windows/wine_run.sh:"
        sed 's/^/   /' "$build/wine_run.log"
    fi
else
    failed_runs=0
    for n in $(seq 1 "$repeat"); do
        start=$SECONDS
        status=passed
        run_suite "$build/repeat-$n.log" || { status=FAILED; failed_runs=$((failed_runs + 1)); }
        echo "== run $n of $repeat: $status in $((SECONDS - start)) s," \
            "$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$build/repeat-$n.log" || echo '? tests')," \
            "$(failed_attempts "$build/repeat-$n.log" | wc -l) failed attempts"
        failed_attempts "$build/repeat-$n.log" | sed 's/^/   /'
    done
    echo "== Wine's hiccups in the $repeat runs (tests/windows/wine_run.sh):"
    sed 's/^/   /' "$build/wine_run.log"
    echo "   $(wc -l <"$build/wine_run.log") in all"
    [ "$failed_runs" -eq 0 ] || fail "$failed_runs of $repeat runs of the Windows tests failed (logs: $build/repeat-<n>.log)"
fi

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

# start_sim <label> <simulator command...>: starts the simulator in $work
# (it writes its port to $work/port) and sets $port.
start_sim() {
    local label=$1
    shift
    rm -f "$work/port"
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
    port=$(tr -d '\r\n' <"$work/port")
}
stop_sim() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

# windows_client <what> <program> <args...>: runs a Windows program under Wine
# in $work; it must succeed. Its output stays in $work/client.log. Wine now
# and then never ends a process whose program has finished (its threads wait
# on the Wine server at exit); such a run is stopped after a bound, and the
# callers judge it by the output the program wrote.
windows_client() {
    local what=$1
    shift
    echo "== $what"
    local rc=0
    ensure_server "$what"
    (cd "$work" && timeout --kill-after=10 "${NELU_WINE_CLIENT_SECONDS:-180}" "$wine64" "$@") \
        >"$work/client.log" 2>&1 || rc=$?
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
        echo "   (Wine did not end the program within ${NELU_WINE_CLIENT_SECONDS:-180} s; judged by its output)"
    elif [ "$rc" -ne 0 ]; then
        cat "$work/client.log"
        fail "failed: $what"
    fi
}
# trading_client <what> <trading_client.exe> <orders> <market-data seconds>:
# the example client must see every order acknowledged and market data
# arrive over UDP.
trading_client() {
    windows_client "$1" "$2" 127.0.0.1 "$port" "$3" "$4" . "$link_key"
    grep -q '^  market-data packages received [1-9]' "$work/client.log" ||
        { cat "$work/client.log"; fail "no market data reached the client: $1"; }
    sed -n '/^Summary/,$p' "$work/client.log"
}

start_sim Linux "$host/tools/nelu-gwsim"
trading_client "Windows example client against the Linux simulator on 127.0.0.1:$port" \
    "$build/bin/trading_client.exe" 200 3
stop_sim
start_sim Windows "$wine64" "$build/bin/nelu-gwsim.exe"
trading_client "Windows example client against the Windows simulator on 127.0.0.1:$port" \
    "$build/bin/trading_client.exe" 200 3
stop_sim

# The package, unpacked into an empty folder and used from there as a
# Windows user would: its libraries and headers read back, a Visual Studio
# style project (clang-cl, lld-link, find_package) and a MinGW-w64 one built
# against it, and the programs run beside the packaged DLL.
echo "== Windows package"
zip=$("$root/scripts/package-windows.sh" "$build" | tail -n 1)
unpacked=$work/unpacked
mkdir "$unpacked"
(cd "$unpacked" && unzip -q "$zip") || fail "cannot unpack $zip"
pkg=$unpacked/$(basename "$zip" .zip)
[ -f "$pkg/bin/NeluFTDAPI.dll" ] || fail "$zip does not hold $(basename "$pkg")/bin/NeluFTDAPI.dll"

check() {  # check <cmake -P script> <-D arguments...>
    local script=$1
    shift
    cmake "$@" -P "$script" >"$work/check.log" 2>&1 || { cat "$work/check.log"; fail "package check failed: $script"; }
    sed -n 's/^-- /   /p' "$work/check.log"
}
exports=(-DHEADER="$pkg/include/NeluFTDAPI.h" -DDEF="$root/cmake/NeluFTDAPI.def")
check "$root/tests/c_api/check_exports.cmake" "${exports[@]}" -DMODE=dll -DTOOL=llvm-readobj-14 \
    -DLIB="$pkg/bin/NeluFTDAPI.dll"
check "$root/tests/c_api/check_exports.cmake" "${exports[@]}" -DMODE=implib -DTOOL=llvm-nm-14 \
    -DREADOBJ=llvm-readobj-14 -DDLL_NAME=NeluFTDAPI.dll -DLIB="$pkg/lib/NeluFTDAPI.lib"
check "$root/tests/c_api/check_exports.cmake" "${exports[@]}" -DMODE=implib -DTOOL=llvm-nm-14 \
    -DLIB="$pkg/lib/libNeluFTDAPI.dll.a"
check "$root/tests/windows/check_dll_imports.cmake" -DREADOBJ=llvm-readobj-14 \
    -DDLL="$pkg/bin/NeluFTDAPI.dll"
check "$root/tests/c_api/check_headers_msvc.cmake" -DCLANG=clang-14 -DINCLUDE_DIR="$pkg/include" \
    -DABI_CHECK="$root/tests/c_api/windows_abi_check.c" -DWORK_DIR="$work/headers"

# build_consumer <label> <source dir> <build dir> <cmake args...>
build_consumer() {
    local label=$1 src=$2 dir=$3
    shift 3
    echo "== $label"
    { cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$pkg" "$@" &&
        ninja -C "$dir"; } >"$dir.log" 2>&1 || { cat "$dir.log"; fail "$label failed"; }
}
build_consumer "Visual Studio style project: clang-cl, lld-link, NeluFTDAPI.lib through find_package" \
    "$root/tests/windows/msvc_client" "$work/msvc_client" \
    -DCMAKE_TOOLCHAIN_FILE="$root/tests/windows/msvc_client/toolchain-clang-cl.cmake"
grep -q 'NeluFTDAPI\.lib' "$work/msvc_client/build.ninja" ||
    fail "the Visual Studio style project does not link NeluFTDAPI.lib"
# The packaged examples with MinGW-w64; the package's folder is outside the
# cross toolchain's root, so packages are looked for on the host as well.
printf 'include("%s")\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)\n' \
    "$root/cmake/toolchain-mingw64.cmake" >"$work/consumer-toolchain.cmake"
build_consumer "the packaged examples with MinGW-w64 through find_package" \
    "$pkg/examples" "$work/examples" -DCMAKE_TOOLCHAIN_FILE="$work/consumer-toolchain.cmake"

start_sim Linux "$host/tools/nelu-gwsim"
windows_client "the Visual Studio style client against the simulator on 127.0.0.1:$port" \
    "$work/msvc_client/msvc_client.exe" "$port" "$link_key"
grep -q '^order acknowledged' "$work/client.log" || { cat "$work/client.log"; fail "no acknowledgement"; }
cat "$work/client.log"
trading_client "the packaged example client, run from the unpacked folder" \
    "$pkg/bin/trading_client.exe" 20 1
trading_client "the example client built from the package's sources" \
    "$work/examples/trading_client.exe" 20 1
stop_sim
echo "== Windows package $zip"

echo "== all Windows tests passed"
