#!/usr/bin/env bash
# The demo command: builds the library, starts the gateway simulator on
# 127.0.0.1 and runs the example trading client against it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x scripts/run_demo.sh ]; then
    echo "The demo is not built yet: the example client and the gateway simulator are still to come."
    echo "Run scripts/test.sh for the test suite."
    exit 0
fi
exec scripts/run_demo.sh "$@"
