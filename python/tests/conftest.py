"""Fixtures: the library (once per run) and gateway simulators on 127.0.0.1.

NELU_LIBRARY names the shared library and NELU_GWSIM the simulator program;
without them the release build of the source tree is used.
"""
from __future__ import annotations

import os
import re
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import Iterator, Optional

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The version as the build writes it, once: project(... VERSION x) in CMakeLists.txt.
VERSION = re.search(r"^project\(NeluFTDAPI VERSION ([0-9.]+)",
                    (ROOT / "CMakeLists.txt").read_text(), re.M).group(1)
sys.path.insert(0, str(ROOT / "python"))
os.environ.setdefault("NELU_LIBRARY", str(ROOT / "build/release/libNeluFTDAPI.so"))

import neluftdapi as nelu  # noqa: E402

GWSIM = os.environ.get("NELU_GWSIM", str(ROOT / "build/release/tools/nelu-gwsim"))
LINK_KEY = "py-link-key-01"
USER, PASSWORD = "trader1", "secret"


def free_udp_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Simulator:
    """One nelu-gwsim process on 127.0.0.1 with an ephemeral TCP port."""

    def __init__(self, workdir: Path, *args: str, udp_port: int = 0,
                 link_key: str = LINK_KEY) -> None:
        port_file = workdir / f"gw{id(self)}.port"
        self.udp_port = udp_port
        self.log = open(workdir / f"gw{id(self)}.log", "w+")
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # it has its own
        self.proc = subprocess.Popen(
            [GWSIM, "--port", "0", "--port-file", str(port_file), "--udp-port", str(udp_port),
             "--link-key", link_key, "--user", f"{USER}:{PASSWORD}", *args],
            stdout=self.log, stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + 20
        while not port_file.exists() or not port_file.read_text().strip():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                self.log.seek(0)
                raise RuntimeError(f"nelu-gwsim did not start: {self.log.read()}")
            time.sleep(0.02)
        self.port = int(port_file.read_text())

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


@pytest.fixture(scope="session")
def lib(tmp_path_factory: pytest.TempPathFactory) -> Iterator[nelu.Library]:
    with nelu.Library(str(tmp_path_factory.mktemp("log"))) as library:
        yield library


@pytest.fixture
def gwsim(tmp_path: Path, lib: nelu.Library) -> Iterator:
    """A factory: gwsim(*options, udp_port=0) starts a simulator for this test."""
    started: list[Simulator] = []

    def start(*args: str, udp_port: int = 0, link_key: str = LINK_KEY) -> Simulator:
        sim = Simulator(tmp_path, *args, udp_port=udp_port, link_key=link_key)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture(scope="module")
def shared_sim(tmp_path_factory: pytest.TempPathFactory, lib: nelu.Library) -> Iterator[Simulator]:
    """One plain simulator for the tests that need no option of their own."""
    sim = Simulator(tmp_path_factory.mktemp("gw"))
    yield sim
    sim.stop()


def open_connection(sim: Simulator, *, encrypt: bool = True, compress: bool = True,
                    login: bool = True, version: str = "3", flow: int = 0,
                    **options) -> nelu.Connection:
    conn = nelu.Connection(encrypt=encrypt, compress=compress, **options)
    conn.connect("127.0.0.1", sim.port)
    if login:
        conn.login(USER, PASSWORD, link_key=LINK_KEY, version=version, flow=flow)
    return conn


def order(ref: str, price: float = 3900.0, instrument: str = "IF2601") -> dict:
    """An order that fills at once against the simulator's default market."""
    return {98: instrument, 221: USER, 146: "0001", 144: ref, 200: price, 108: 1.0,
            74: "0", 133: "0", 90: "1"}


def wait_for(predicate, seconds: float = 10.0) -> bool:
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def rss_bytes() -> Optional[int]:
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        return None
