#!/usr/bin/env bash
# The benchmark command: installs what is missing (gnuplot and python3 with
# the rest), builds the Release benchmarks, runs every benchmark program and
# prints one table of library figures beside their raw baselines. Writes the
# round-trip latency curve as a PNG when gnuplot is there.
#   scripts/bench.sh                 everything
#   NELU_BENCH_ONLY="send receive" scripts/bench.sh   only those programs
# Results: build/benchmarks/results/ (JSON per program, logs, the table, the
# plot). The tree is its own: not the benchmark folder (bench/) of a build in
# build/ or build/release, which `cmake --install` of that build reads.
# Exits non-zero when a benchmark program fails, writes no results, or one of
# its benchmarks reports an error (a "skipped: ..." report is not an error);
# the table is printed either way.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -eq 0 ]; then
    NELU_EXTRA_PACKAGES="gnuplot python3" "$root/scripts/deps.sh"
else
    "$root/scripts/deps.sh" || true
fi

build="$root/build/benchmarks"
results="$build/results"
mkdir -p "$results"
echo "== configure and build $build (Release, benchmarks)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNELU_WERROR=ON \
    -DNELU_BUILD_BENCH=ON >"$results/configure.log" 2>&1 || { cat "$results/configure.log"; exit 1; }
targets=$(ninja -C "$build" -t targets all | sed -n 's/^\(bench_[a-z_0-9]*\): .*/\1/p' | sort -u)
# shellcheck disable=SC2086
ninja -C "$build" $targets >"$results/build.log" 2>&1 || { tail -n 60 "$results/build.log"; exit 1; }

rm -f "$results"/*.json
failed=()
for t in $targets; do
    name=${t#bench_}
    if [ -n "${NELU_BENCH_ONLY:-}" ] && ! [[ " $NELU_BENCH_ONLY " == *" $name "* ]]; then
        continue
    fi
    echo "== $t"
    extra=()
    [ "$name" = roundtrip ] && extra=(--curve="$results/roundtrip_percentiles.dat")
    # Rates of threads that sleep and wake move with the machine's load from
    # run to run: each scale row is the median of five runs, the runs of
    # all rows interleaved in random order.
    [ "$name" = scale ] &&
        extra=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true)
    (cd "$results" && "$build/bench/$t" --benchmark_out="$results/$t.json" \
        --benchmark_out_format=json "${extra[@]}" >"$results/$t.log" 2>&1) ||
        { echo "   $t failed, see $results/$t.log"; failed+=("$t"); continue; }
    # A benchmark that stops with an error leaves the program's exit status 0.
    errors=$(python3 - "$results/$t.json" <<'PY'
import json, sys
try:
    with open(sys.argv[1]) as f:
        data = json.load(f)
except (OSError, ValueError) as e:
    print("no results: %s" % e)
    sys.exit()
for b in data.get("benchmarks", []):
    message = b.get("error_message", "")
    if b.get("error_occurred") and not message.startswith("skipped:"):
        print("%s: %s" % (b.get("name"), message))
PY
    )
    if [ -n "$errors" ]; then
        echo "   $t failed, see $results/$t.log:"
        sed 's/^/     /' <<<"$errors"
        failed+=("$t")
    fi
done

echo
python3 "$root/bench/support/bench_table.py" "$results" | tee "$results/table.md"

if command -v gnuplot >/dev/null 2>&1 && [ -s "$results/roundtrip_percentiles.dat" ]; then
    gnuplot <<GP
set terminal png size 900,560
set output "$results/roundtrip_latency.png"
set title "Order round trip on loopback, pinned and busy-polling"
set xlabel "percentile"
set ylabel "round trip (microseconds)"
set key top left
set grid
plot "$results/roundtrip_percentiles.dat" using 1:(\$2/1000) with linespoints title "library", \
     "$results/roundtrip_percentiles.dat" using 1:(\$3/1000) with linespoints title "raw TCP ping-pong"
GP
    echo "latency plot: $results/roundtrip_latency.png"
fi

# A benchmark that failed fails the command, after the table of the others.
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
