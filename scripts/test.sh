#!/usr/bin/env bash
# The test command: installs what is missing, checks the formatting and the
# include graph (scripts/check-includes.sh), builds and runs the whole suite
# three ways: a normal build (g++, warnings as errors), AddressSanitizer + UndefinedBehaviorSanitizer (clang 14), and the
# threaded tests under ThreadSanitizer (g++); then replays the fuzzers'
# regression inputs and runs every fuzzer for a short while; last, the
# Windows x64 build of the suite under Wine (scripts/test-windows.sh).
# NELU_SKIP_WINDOWS=1 leaves the Windows build out.
#   scripts/test.sh            everything
#   NELU_QUICK=1 scripts/test.sh   only the normal build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

"$root/scripts/deps.sh"

echo "== format check"
mapfile -t sources < <(git ls-files '*.h' '*.cpp' '*.c' 2>/dev/null || true)
if [ ${#sources[@]} -gt 0 ]; then
    clang-format --dry-run --Werror "${sources[@]}"
fi

echo "== include graph"
"$root/scripts/check-includes.sh"

build() {  # build <dir> <cmake args...>
    local dir=$1; shift
    echo "== configure and build $dir"
    cmake -S "$root" -B "$dir" -G Ninja -DNELU_WERROR=ON "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; exit 1; }
    ninja -C "$dir" >"$dir.build.log" 2>&1 || { tail -n 80 "$dir.build.log"; exit 1; }
}

run_tests() {  # run_tests <dir> [ctest args...]
    local dir=$1; shift
    echo "== tests in $dir"
    (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300 "$@")
}

mkdir -p "$root/build"
build "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests "$root/build/release"

if [ -n "${NELU_QUICK:-}" ]; then
    exit 0
fi

build "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DNELU_SANITIZE=address,undefined -DNELU_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_tests "$root/build/asan"

build "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNELU_SANITIZE=thread \
    -DNELU_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests "$root/build/tsan" -L threaded

echo "== fuzzers, ${NELU_FUZZ_SECONDS:-30} s each"
"$root/scripts/fuzz.sh" "${NELU_FUZZ_SECONDS:-30}"

if [ -z "${NELU_SKIP_WINDOWS:-}" ]; then
    echo "== Windows x64 build under Wine"
    "$root/scripts/test-windows.sh"
fi

echo "== all tests passed"
