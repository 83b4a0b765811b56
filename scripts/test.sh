#!/usr/bin/env bash
# The test command: installs what is missing, checks the formatting and the
# include graph (scripts/check-includes.sh), builds and runs the whole suite
# three ways: a normal build (g++, warnings as errors), AddressSanitizer + UndefinedBehaviorSanitizer (clang 14), and the
# threaded tests under ThreadSanitizer (g++); then replays the fuzzers'
# regression inputs and runs every fuzzer for a short while; last, the
# Windows x64 build of the suite under Wine (scripts/test-windows.sh). Beside
# all of it, the README's commands run as written in a fresh clone
# (scripts/readme-commands.sh).
# NELU_SKIP_WINDOWS=1 leaves the Windows build out, NELU_SKIP_README=1 the
# README's commands.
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

# The README's commands, run as written in a fresh clone of HEAD
# (scripts/readme-commands.sh), beside the builds below and at a lower
# priority; its log is build/readme-commands.log. NELU_SKIP_README=1 leaves
# it out.
readme_pid=""
if [ -z "${NELU_SKIP_README:-}" ]; then
    echo "== README commands in a fresh clone (in the background)"
    nice -n 10 "$root/scripts/readme-commands.sh" "$root" >"$root/build/readme-commands.log" 2>&1 &
    readme_pid=$!
fi
stop_readme() { if [ -n "$readme_pid" ]; then kill "$readme_pid" 2>/dev/null || true; fi; }
trap stop_readme EXIT
wait_readme() {
    [ -n "$readme_pid" ] || return 0
    local rc=0
    wait "$readme_pid" || rc=$?
    readme_pid=""
    tail -n 1 "$root/build/readme-commands.log"
    if [ "$rc" -ne 0 ]; then
        tail -n 60 "$root/build/readme-commands.log"
        exit 1
    fi
}

build "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests "$root/build/release"

if [ -n "${NELU_QUICK:-}" ]; then
    wait_readme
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

wait_readme

echo "== all tests passed"
