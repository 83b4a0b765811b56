#!/usr/bin/env python3
"""Python beside C++: orders sent and packages received per second against
one gateway simulator, in one run.

    python3 bench/python_bench.py [--build build/benchmarks] [--orders 20000] [--runs 5]

Starts build/.../tools/nelu-gwsim once, then runs, interleaved in a random
order for each round, the C++ program bench/order_rate_client (the shared
library's exports, one package cleared and filled member by member per
order) and the Python clients (this script with --client, one process per
run, through the neluftdapi package and the same shared library):

* ``dict``: ``conn.send(PID_ORDER_INSERT, {ten members})`` per order;
* ``package``: one Package, ``clear()`` and ``update({ten members})`` per order;
* ``asyncio``: as ``dict``, the packages read with ``async for`` in an event loop;
* ``callback``: as ``dict``, the packages taken in ``on_package`` on the library's thread;
* ``template``: a Template of the order packed once, ``conn.send(order, (ref,))`` per order;
* ``batch``: the same Template, ``conn.send_batch(order, rows)`` per 64 orders;
* ``unread``: as ``dict`` with no reader, the packages left in the queue (the
  send path alone; its packages/s says only when the last one was queued).

Every client logs in on an enciphered, compressed link (the defaults), sends
``--orders`` orders of ten members that fill at once, and takes every package
the simulator sends back (answer, status notice, trade notice), reading its
PID and one text member, until none has come for half a second. The Python
clients read them from the package's queue (``conn.packages()``).

Printed: the median over the rounds of orders/s (orders / time of the send
loop) and packages/s (packages / time from the first send to the last
package), each Python client against the C++ program, as ratios; then, for
information, each client process's CPU time and thread switches (all its
threads, from the first send until no package has come for half a second)
per order.
``--python-dir`` runs the Python clients on another copy of the package;
``--before DIR`` adds, interleaved in the same rounds, the clients named in
``--before-clients`` on the copy in DIR (a build before a change), as rows
``before dict`` and so on, for before/after figures from one run.
"""
from __future__ import annotations

import argparse
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
LINK_KEY = "bench-link-key-01"
USER, PASSWORD = "trader1", "secret"
QUIET_S = 0.5
TARGET = 0.5
BATCH = 64


# -- a client (one process per run) ----------------------------------------------


def run_client(mode: str, port: int, orders: int, logdir: str) -> None:
    import neluftdapi as nelu
    from neluftdapi import catalog

    pid = catalog.PID_ORDER_INSERT
    seen = {"n": 0, "last": 0.0, "on": False}

    def take(pkg: "nelu.Package") -> None:
        pkg.pid
        pkg.get(144)
        if seen["on"]:
            seen["n"] += 1
            seen["last"] = time.perf_counter()

    options: dict = {"on_package": take} if mode == "callback" else {}
    if mode == "unread":
        options = {"queue_limit": None}
    with nelu.Library(logdir), nelu.Connection(**options) as conn:
        conn.connect("127.0.0.1", port)
        conn.login(USER, PASSWORD, link_key=LINK_KEY)
        time.sleep(0.1)
        if mode != "callback":
            for _ in conn.packages(timeout=0):  # whatever came with the login
                pass
        seen["on"] = True

        def reader() -> None:
            if mode == "unread":  # left in the queue: counted, not read, until none comes
                n = -1
                while n != len(conn._inbox):
                    n = seen["n"] = len(conn._inbox)
                    seen["last"] = time.perf_counter()
                    time.sleep(0.05)
                return
            if mode == "callback":  # until half a second without a package
                n = -1
                while n != seen["n"]:
                    n = seen["n"]
                    time.sleep(QUIET_S)
                return
            if mode in ("template", "batch"):  # the packages taken a batch at a time
                while True:
                    batch = conn.take(timeout=QUIET_S)
                    if not batch:
                        return
                    for pkg in batch:
                        take(pkg)
            for pkg in conn.packages(timeout=QUIET_S):
                take(pkg)

        async def areader() -> None:
            async for pkg in conn.packages(timeout=QUIET_S):
                take(pkg)

        if mode == "asyncio":
            import asyncio
            thread = threading.Thread(target=lambda: asyncio.run(areader()))
        else:
            thread = threading.Thread(target=reader)
        thread.start()
        usage0 = resource.getrusage(resource.RUSAGE_SELF)
        start = time.perf_counter()
        if mode in ("template", "batch"):
            order = nelu.Template(pid, {98: "IF2601", 221: USER, 146: "0001", 200: 3900.0,
                                        108: 1.0, 74: "0", 133: "0", 90: "1", 228: 1},
                                  vary=(144,))
            if mode == "template":
                send = conn.send
                for i in range(orders):
                    send(order, (f"P{i}",))
            else:
                send_batch = conn.send_batch
                for first in range(0, orders, BATCH):
                    send_batch(order, [(f"P{i}",) for i in range(first, min(orders, first + BATCH))])
        elif mode == "package":
            order = nelu.Package(pid)
            for i in range(orders):
                order.clear()
                order.update({98: "IF2601", 221: USER, 146: "0001", 144: f"P{i}", 200: 3900.0,
                              108: 1.0, 74: "0", 133: "0", 90: "1", 228: 1})
                conn.send(order)
            order.close()
        else:
            send = conn.send
            for i in range(orders):
                send(pid, {98: "IF2601", 221: USER, 146: "0001", 144: f"P{i}", 200: 3900.0,
                           108: 1.0, 74: "0", 133: "0", 90: "1", 228: 1})
        sent = time.perf_counter()
        thread.join()
        usage = resource.getrusage(resource.RUSAGE_SELF)
        print(json.dumps({"orders": orders, "send_s": sent - start, "packages": seen["n"],
                          "recv_s": seen["last"] - start,
                          "cpu_s": (usage.ru_utime + usage.ru_stime
                                    - usage0.ru_utime - usage0.ru_stime),
                          "switches": (usage.ru_nvcsw + usage.ru_nivcsw
                                       - usage0.ru_nvcsw - usage0.ru_nivcsw)}))


# -- the run -----------------------------------------------------------------------


class Simulator:
    def __init__(self, program: Path, workdir: Path) -> None:
        port_file = workdir / "gw.port"
        self.log = open(workdir / "gw.log", "w+")
        self.proc = subprocess.Popen(
            [str(program), "--port", "0", "--port-file", str(port_file), "--udp-port", "0",
             "--link-key", LINK_KEY, "--user", f"{USER}:{PASSWORD}"],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while not port_file.exists() or not port_file.read_text().strip():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("nelu-gwsim did not start; see " + self.log.name)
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


def one_run(client: str, args: argparse.Namespace, port: int, workdir: Path) -> dict:
    logdir = tempfile.mkdtemp(dir=workdir)
    if client == "cpp":
        cmd = [str(args.build / "bench/order_rate_client"), str(port), str(args.orders),
               LINK_KEY, USER, PASSWORD, logdir]
        env = dict(os.environ)
    else:
        mode, _, before = client.partition("@")
        cmd = [sys.executable, str(Path(__file__).resolve()), "--client", mode,
               "--port", str(port), "--orders", str(args.orders), "--logdir", logdir]
        env = dict(os.environ, NELU_LIBRARY=str(args.build / "libNeluFTDAPI.so"),
                   PYTHONPATH=str(args.before if before else args.python_dir))
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError(f"{client} failed ({out.returncode}): {out.stderr.strip()}")
    result = json.loads(out.stdout.strip().splitlines()[-1])
    result["orders_s"] = result["orders"] / result["send_s"]
    result["packages_s"] = result["packages"] / result["recv_s"] if result["recv_s"] > 0 else 0.0
    return result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build/benchmarks")
    parser.add_argument("--orders", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--clients", default="dict,package,asyncio,callback,template,batch,unread")
    parser.add_argument("--python-dir", type=Path, default=ROOT / "python")
    parser.add_argument("--before", type=Path, help="the python/ folder of a build before")
    parser.add_argument("--before-clients", default="dict,package")
    parser.add_argument("--json", type=Path, help="also write the figures here")
    parser.add_argument("--client", help=argparse.SUPPRESS)
    parser.add_argument("--port", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--logdir", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.client:
        run_client(args.client, args.port, args.orders, args.logdir)
        return 0

    args.build = args.build.resolve()
    clients = ["cpp"] + [c for c in args.clients.split(",") if c]
    if args.before:
        args.before = args.before.resolve()
        clients += [f"{c}@before" for c in args.before_clients.split(",") if c]
    results: dict[str, list[dict]] = {c: [] for c in clients}
    with tempfile.TemporaryDirectory() as tmp:
        workdir = Path(tmp)
        sim = Simulator(args.build / "tools/nelu-gwsim", workdir)
        try:
            for _ in range(args.runs):
                order = clients[:]
                random.shuffle(order)
                for client in order:
                    results[client].append(one_run(client, args, sim.port, workdir))
        finally:
            sim.stop()

    def median(client: str, key: str) -> float:
        return statistics.median(r[key] for r in results[client])

    packages = {c: statistics.median(r["packages"] for r in results[c]) for c in clients}
    print(f"{args.orders} orders of ten members per run, {args.runs} runs, medians; "
          f"packages received per run: " + ", ".join(f"{c} {packages[c]:.0f}" for c in clients))
    print()
    print("| row | unit | python | c++ | ratio | target | met |")
    print("|---|---|---|---|---|---|---|")
    rows = []
    for client in clients[1:]:
        for key, unit, what in (("orders_s", "ord/s", "send"), ("packages_s", "pkg/s", "receive")):
            py, cpp = median(client, key), median("cpp", key)
            ratio = py / cpp if cpp else 0.0
            met = "yes" if ratio >= TARGET else "NO"
            target = f">= {TARGET:.2f}x" if client in ("dict", "batch") else ""
            if not target:
                met = ""
            mode, _, before = client.partition("@")
            name = f"python {'before ' if before else ''}{mode} {what} vs C++"
            rows.append({"row": name, "unit": unit, "python": py, "cpp": cpp, "ratio": ratio})
            print(f"| {name} | {unit} | {py:.0f} | {cpp:.0f} | {ratio:.3f} | {target} | {met} |")
    print()
    print("| client (info) | CPU us/order | thread switches/order |")
    print("|---|---|---|")
    for client in clients:
        if all("cpu_s" in r for r in results[client]):
            cpu = statistics.median(r["cpu_s"] / r["orders"] for r in results[client]) * 1e6
            sw = statistics.median(r["switches"] / r["orders"] for r in results[client])
            mode, _, before = client.partition("@")
            print(f"| {'before ' if before else ''}{mode} | {cpu:.1f} | {sw:.2f} |")
    if args.json:
        args.json.write_text(json.dumps({"rows": rows, "runs": results}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
