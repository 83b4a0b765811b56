#!/usr/bin/env bash
# Python beside C++ against one gateway simulator: builds the shared library,
# the simulator and bench/order_rate_client in build/benchmarks (Release, as
# scripts/bench.sh does) and runs bench/python_bench.py, which prints orders/s
# and packages/s of each Python client and of the C++ program, and their ratios.
#   scripts/bench-python.sh [python_bench.py options: --orders N --runs N ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/benchmarks"
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNELU_WERROR=ON \
    -DNELU_BUILD_BENCH=ON >"$build/python-bench-configure.log" 2>&1 ||
    { cat "$build/python-bench-configure.log"; exit 1; }
ninja -C "$build" NeluFTDAPI nelu-gwsim order_rate_client >"$build/python-bench-build.log" 2>&1 ||
    { tail -n 60 "$build/python-bench-build.log"; exit 1; }
exec /usr/bin/python3 "$root/bench/python_bench.py" --build "$build" "$@"
