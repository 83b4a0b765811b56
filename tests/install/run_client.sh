#!/usr/bin/env bash
# Runs an example client built against the installed copy against the
# installed simulator, both on 127.0.0.1 (ephemeral TCP port, no market
# data): run_client.sh <nelu-gwsim> <client> <work-dir>
set -euo pipefail
gwsim=$1 client=$2 work=$3
mkdir -p "$work"
rm -f "$work/port"
(umask 077 && printf 'demo:demo-pass\n' >"$work/users")
"$gwsim" --port 0 --port-file "$work/port" --udp-port 0 --link-key demo-link-key \
    --users-file "$work/users" --c3 --quiet >"$work/gwsim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
    [ -s "$work/port" ] && break
    kill -0 "$sim" 2>/dev/null || { cat "$work/gwsim.log"; exit 1; }
    sleep 0.05
done
[ -s "$work/port" ] || { echo "the simulator did not start"; exit 1; }
(cd "$work" && "$client" 127.0.0.1 "$(cat "$work/port")" 5 0 "$work" demo-link-key) >"$work/client.out" 2>&1 ||
    { cat "$work/client.out"; exit 1; }
grep -q "orders sent 5, acknowledged 5" "$work/client.out" || { cat "$work/client.out"; exit 1; }
