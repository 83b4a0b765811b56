"""Runs pytest, under NELU_PRELOAD (a sanitizer runtime) when it is set.

The runtime is preloaded into the interpreter and the Python programs that
the tests start, never into the simulator, which links its own.
"""
import os
import sys

preload = os.environ.pop("NELU_PRELOAD", "")
if preload and os.environ.get("LD_PRELOAD") != preload:
    os.environ["LD_PRELOAD"] = preload
    os.execv(sys.executable, [sys.executable, *sys.argv])

import pytest  # noqa: E402

sys.exit(pytest.main(sys.argv[1:]))
