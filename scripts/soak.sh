#!/usr/bin/env bash
# The soak: eight connections against the simulator and its faults (cuts,
# silence, refused logins, delayed and dropped acknowledgements) with market
# data flowing, for MINUTES minutes. Every ten seconds it samples resident
# memory, descriptors, threads, orders, answers and round-trip percentiles
# into build/soak/soak.csv, then draws them into build/soak/soak.png
# (gnuplot; a picture named elsewhere gets its CSV beside it). It fails when memory, descriptors or threads grow beyond a
# bound or an answer is lost.
#   scripts/soak.sh 60           one hour
#   scripts/soak.sh 5 out.png    five minutes, the picture elsewhere
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
minutes=${1:-10}
dir=$root/build/soak
png=${2:-$dir/soak.png}
csv=${png%.png}.csv

NELU_EXTRA_PACKAGES="gnuplot-nox ${NELU_EXTRA_PACKAGES:-}" "$root/scripts/deps.sh"
mkdir -p "$root/build"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNELU_BUILD_BENCH=OFF \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
ninja -C "$dir" nelu_soak >"$dir.build.log" 2>&1 || { tail -n 60 "$dir.build.log"; exit 1; }

seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
rc=0
"$dir/tests/soak/nelu_soak" --seconds "$seconds" --sample-seconds 10 --fault-seconds 3 \
    --csv "$csv" || rc=$?

gnuplot <<PLOT
set terminal pngcairo size 1200,900 font ",10"
set output "$png"
set datafile separator ","
set key autotitle columnhead left top
set multiplot layout 3,1 title "NeluFTDAPI soak: $minutes min, 8 connections, faults every 3 s, reconnection on"
set xlabel "seconds"
set ylabel "kB / count"
set y2tics
set ytics nomirror
plot "$csv" using 1:2 with lines lw 2 title "resident kB", \
     "" using 1:3 axes x1y2 with lines title "descriptors (right)", \
     "" using 1:4 axes x1y2 with lines title "threads (right)"
unset y2tics
set ytics mirror
set ylabel "count"
plot "$csv" using 1:5 with lines lw 2 title "orders sent", \
     "" using 1:6 with lines title "answered", \
     "" using 1:(\$7*100) with lines title "in flight at a cut x100", \
     "" using 1:(\$8*100) with lines title "links x100"
set ylabel "microseconds"
set logscale y
plot "$csv" using 1:10 with lines lw 2 title "round trip p50", \
     "" using 1:11 with lines title "round trip p99"
unset multiplot
PLOT
echo "== soak samples in $csv, picture in $png"
exit "$rc"
