#!/usr/bin/env bash
# The demo command: installs what is missing, builds the library, the gateway
# simulator and the example trading clients (C and C++), starts the simulator on
# 127.0.0.1 (ephemeral TCP port; UDP market data to a port named in an
# APIConfig.dat written into a temporary working directory), runs the C++ client
# against it, stops the simulator and prints the client's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/demo"

step() { printf '== %s\n' "$*"; }

step "checking packages"
"$root/scripts/deps.sh"

mkdir -p "$root/build"
step "configuring (build/demo)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNELU_BUILD_TESTS=OFF \
    -DNELU_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
step "building the library, the simulator and the example client"
ninja -C "$build" NeluFTDAPI nelu-gwsim trading_client trading_client_cpp >"$build.build.log" 2>&1 ||
    { tail -n 60 "$build.build.log"; exit 1; }

work=$(mktemp -d /tmp/nelu-demo.XXXXXX)
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# A UDP port for the market data, written where the client looks for it.
udp_port=$(( 40000 + RANDOM % 20000 ))
printf '%d\n' "$udp_port" >"$work/APIConfig.dat"
link_key="demo-link-key"
# The demo account and the link key, in files so that neither shows in the
# simulator's process list.
(umask 077 && printf 'demo:demo-pass\n' >"$work/users" && printf '%s\n' "$link_key" >"$work/link-key")

step "starting the gateway simulator on 127.0.0.1 (market data to UDP port $udp_port)"
"$build/tools/nelu-gwsim" --port 0 --port-file "$work/port" --udp-port "$udp_port" \
    --link-key-file "$work/link-key" --users-file "$work/users" --c3 --quiet >"$work/gwsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/gwsim.log"; exit 1; }
    sleep 0.05
done
[ -s "$work/port" ] || { echo "the simulator did not start"; cat "$work/gwsim.log"; exit 1; }
port=$(cat "$work/port")
step "simulator listening on 127.0.0.1:$port"

step "running the example trading client"
rc=0
(cd "$work" && "$build/examples/trading_client_cpp" 127.0.0.1 "$port" 200 3 "$work" "$link_key") || rc=$?
log=$(ls "$work"/ftdapi*.log 2>/dev/null | head -n 1 || true)
if [ -n "$log" ]; then
    mkdir -p "$root/build"
    cp "$log" "$root/build/demo-$(basename "$log")"
    step "library log copied to build/demo-$(basename "$log")"
fi
step "stopping the simulator"
exit $rc
