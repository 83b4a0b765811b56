#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, AddressSanitizer + UBSan) in
# build/fuzz and runs each of them for a while.
#   scripts/fuzz.sh              every target 30 seconds
#   scripts/fuzz.sh 3600         every target one hour
#   scripts/fuzz.sh 60 fuzz_ftd_frame   only the named targets
# Each target first replays its committed crash inputs
# (tests/fuzz/regressions/<target>/), then fuzzes from its seeds
# (tests/fuzz/corpus/<target>/) into a working corpus in build/fuzz/corpus,
# which grows from run to run. A finding stops the script with the crash
# input in build/fuzz/artifacts/<target>/ and a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-30}
shift || true

"$root/scripts/deps.sh"

dir="$root/build/fuzz"
mkdir -p "$root/build"
echo "== configure and build $dir"
cmake -S "$root" -B "$dir" -G Ninja -DNELU_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DNELU_SANITIZE=address,undefined -DNELU_FUZZ=ON \
    -DNELU_BUILD_TESTS=OFF -DNELU_BUILD_BENCH=OFF >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }

if [ $# -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets < <(cd "$root/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi
ninja -C "$dir" "${targets[@]}" >"$dir.build.log" 2>&1 || { tail -n 80 "$dir.build.log"; exit 1; }

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for t in "${targets[@]}"; do
    seeds="$root/tests/fuzz/corpus/$t"
    regressions="$root/tests/fuzz/regressions/$t"
    work="$dir/corpus/$t"
    artifacts="$dir/artifacts/$t"
    mkdir -p "$work" "$artifacts"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        echo "== $t: replaying $(ls "$regressions" | wc -l) crash inputs"
        "$dir/$t" -runs=1 "$regressions"/* >"$dir/$t.regressions.log" 2>&1 ||
            { tail -n 60 "$dir/$t.regressions.log"; exit 1; }
    fi
    inputs=("$work")
    [ -d "$seeds" ] && inputs+=("$seeds")
    echo "== $t: fuzzing for ${seconds}s"
    (cd "$artifacts" && "$dir/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/" "${inputs[@]}") \
        >"$dir/$t.log" 2>&1 || { tail -n 60 "$dir/$t.log"; exit 1; }
    grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^#[0-9]+ +DONE' \
        "$dir/$t.log" | sed "s/^/   /"
done
echo "== fuzzing clean"
