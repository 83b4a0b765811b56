#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, AddressSanitizer + UBSan) in
# build/fuzz and runs each of them for a while, side by side (at most one
# target per CPU, or NELU_FUZZ_JOBS).
#   scripts/fuzz.sh              every target 30 seconds
#   scripts/fuzz.sh 3600         every target one hour
#   scripts/fuzz.sh 60 fuzz_ftd_frame   only the named targets
# Without named targets, those in NELU_FUZZ_EXCLUDE (a space-separated
# list, empty by default) are left out.
# Each target first replays its committed crash inputs
# (tests/fuzz/regressions/<target>/), then fuzzes from its seeds
# (tests/fuzz/corpus/<target>/) into a working corpus in build/fuzz/corpus,
# which grows from run to run. A finding fails the script, once every target
# has ended, with the end of that target's log and the crash input in
# build/fuzz/artifacts/<target>/.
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
    mapfile -t targets < <(cd "$root/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//' |
        grep -vxF -f <(printf '%s\n' ${NELU_FUZZ_EXCLUDE-} ""))
fi
ninja -C "$dir" "${targets[@]}" >"$dir.build.log" 2>&1 || { tail -n 80 "$dir.build.log"; exit 1; }

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# fuzz_one <target>: replays the target's crash inputs, then fuzzes; its
# status is in $dir/<target>.status: "passed", or the log of what failed.
fuzz_one() {
    local t=$1
    local seeds="$root/tests/fuzz/corpus/$t" regressions="$root/tests/fuzz/regressions/$t"
    local work="$dir/corpus/$t" artifacts="$dir/artifacts/$t"
    mkdir -p "$work" "$artifacts"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        "$dir/$t" -runs=1 "$regressions"/* >"$dir/$t.regressions.log" 2>&1 ||
            { echo "$dir/$t.regressions.log" >"$dir/$t.status"; return; }
    fi
    local inputs=("$work")
    [ -d "$seeds" ] && inputs+=("$seeds")
    (cd "$artifacts" && "$dir/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/" "${inputs[@]}") \
        >"$dir/$t.log" 2>&1 || { echo "$dir/$t.log" >"$dir/$t.status"; return; }
    echo passed >"$dir/$t.status"
}

max_jobs=${NELU_FUZZ_JOBS:-$(nproc)}
for t in "${targets[@]}"; do
    rm -f "$dir/$t.status"
    regressions="$root/tests/fuzz/regressions/$t"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        echo "== $t: replaying $(ls "$regressions" | wc -l) crash inputs, then fuzzing for ${seconds}s"
    else
        echo "== $t: fuzzing for ${seconds}s"
    fi
    while [ "$(jobs -rp | wc -l)" -ge "$max_jobs" ]; do wait -n || true; done
    fuzz_one "$t" &
done
wait

failed=0
for t in "${targets[@]}"; do
    status=$(cat "$dir/$t.status" 2>/dev/null || echo "$dir/$t.log")
    if [ "$status" = passed ]; then
        echo "== $t"
        grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^#[0-9]+ +DONE' \
            "$dir/$t.log" | sed "s/^/   /"
    else
        echo "== $t FAILED (log: $status; crash inputs in $dir/artifacts/$t/)"
        tail -n 60 "$status"
        failed=$((failed + 1))
    fi
done
[ "$failed" -eq 0 ] || { echo "== $failed fuzz targets failed"; exit 1; }
echo "== fuzzing clean"
