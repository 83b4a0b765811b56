"""Connections against the gateway simulator on 127.0.0.1."""
from __future__ import annotations

import asyncio
import collections
import os
import subprocess
import sys
import threading
import time

import pytest

import neluftdapi as nelu
from neluftdapi.fields import MORE_FOLLOWS, response_pid

from conftest import (LINK_KEY, PASSWORD, ROOT, USER, free_udp_port, open_connection, order,
                      rss_bytes, wait_for)

ACK, STATUS, TRADE, INSTRUMENTS = response_pid(3), 0x11003, 0x11001, response_pid(5)
# An order's members but its reference, for templates that vary it.
TEMPLATE_FIELDS = {k: v for k, v in order("").items() if k != 144}


@pytest.mark.parametrize("encrypt,compress", [(False, False), (False, True), (True, False),
                                              (True, True)])
def test_login_send_logout(shared_sim, encrypt, compress):
    with open_connection(shared_sim, encrypt=encrypt, compress=compress, login=False) as conn:
        assert conn.status(0) == (1 if encrypt else 2)
        answer = conn.login(USER, PASSWORD, link_key=LINK_KEY)
        assert answer.pid == response_pid(22) and answer[77] == "0" and answer[221] == USER
        assert conn.status(0) == 3
        conn.send(3, order("R1"))
        got = {}
        for pkg in conn.packages(timeout=5.0):
            got[pkg.pid] = pkg
            if {ACK, STATUS, TRADE} <= got.keys():
                break
        assert {ACK, STATUS, TRADE} <= got.keys()
        assert all(p[144] == "R1" for p in got.values())
        assert got[ACK][MORE_FOLLOWS] == "N"
        # A character member: the library stores its code, char() gives it back.
        assert (got[ACK][74], got[ACK].char(74)) == (ord("0"), "0")
        assert got[TRADE][154] == pytest.approx(3850.2)   # fills at the last price
        bye = conn.logout()
        assert bye.pid == response_pid(23) and bye[77] == "0"
        assert conn.status(0) == 2


def test_query_answer_in_several_packages(shared_sim):
    with open_connection(shared_sim) as conn:
        conn.send(5, {117: "SIMEX"})
        answer = []
        for pkg in conn.packages(timeout=5.0):
            answer.append(pkg)
            if pkg.pid == INSTRUMENTS and pkg[MORE_FOLLOWS] == "N":
                break
        assert [p[MORE_FOLLOWS] for p in answer] == ["Y", "Y", "Y", "N"]
        assert [p[98] for p in answer] == ["IF2601", "IC2601", "CU2602", "AU2606"]


def test_async_iteration(shared_sim):
    async def query(conn: nelu.Connection) -> list[str]:
        conn.send(5, {117: "SIMEX"})
        seen = []
        async for pkg in conn.packages(timeout=5.0):
            seen.append(pkg[98])
            if pkg[MORE_FOLLOWS] == "N":
                break
        return seen

    with open_connection(shared_sim) as conn:
        assert asyncio.run(query(conn)) == ["IF2601", "IC2601", "CU2602", "AU2606"]


def test_async_iteration_ends_after_its_timeout(shared_sim):
    async def drain(conn: nelu.Connection) -> int:
        return len([p async for p in conn.packages(timeout=0.2)])

    with open_connection(shared_sim) as conn:
        assert asyncio.run(drain(conn)) == 0


def test_market_data_for_a_few_seconds(gwsim, tmp_path, monkeypatch):
    udp = free_udp_port()
    sim = gwsim("--udp-rate", "50", udp_port=udp)
    monkeypatch.chdir(tmp_path)                # the library reads APIConfig.dat here
    (tmp_path / "APIConfig.dat").write_text(str(udp))
    kinds = collections.Counter()
    with open_connection(sim, version="11", flow=2) as conn:
        until = time.monotonic() + 2.5         # listen for a few seconds
        for pkg in conn.packages(timeout=2.0):
            kinds[pkg.pid] += 1
            assert pkg[185] == 2 and pkg[MORE_FOLLOWS] == "N"
            if time.monotonic() > until:
                break
        conn.logout()
    assert sum(kinds.values()) >= 50
    assert {0x12004, 0x13002} <= kinds.keys() and len(kinds) >= 3   # quotes of several kinds


# simulator options -> what login raises
LOGIN_FAULTS = [
    ((), dict(password="wrong"), 13, "EXCHANGE_ERROR"),
    (("--refuse-login", "77", "--refuse-login-text", "closed today"), {}, 77, "EXCHANGE_ERROR"),
    (("--no-login-answer",), dict(timeout=0.3), 3005, "NELU_ERR_LOGIN_TIMEOUT"),
    (("--refuse-negotiation", "not you"), {}, 1, "NELU_NEGOTIATION_REFUSED"),
    (("--no-negotiation-answer",), dict(timeout=0.3), 3003, "NELU_ERR_NEGOTIATION_TIMEOUT"),
    ((), dict(user=""), 3020, "NELU_ERR_USER_ID"),
    ((), dict(flow=7), 3018, "NELU_ERR_DATA_FLOW"),
    ((), dict(version="1"), 4001, "NELU_ERR_PROTOCOL_VERSION"),
]


@pytest.mark.parametrize("options,login,code,name", LOGIN_FAULTS)
def test_login_failures_raise_result_errors(gwsim, options, login, code, name):
    sim = gwsim(*options)
    with open_connection(sim, login=False) as conn:
        args = dict(user=USER, password=PASSWORD, link_key=LINK_KEY)
        args.update(login)
        with pytest.raises(nelu.ResultError) as err:
            conn.login(args.pop("user"), args.pop("password"), **args)
        assert (err.value.code, err.value.name, err.value.call) == (code, name, "API_Login")
        if code == 77:
            assert err.value.text == "closed today" and err.value.answer[77] == "77"
        assert conn.status(0) != 3


# login arguments -> code and the library's text in the ResultError
LOGIN_TEXTS = [
    (dict(password="wrong"), 13, "invalid user or password"),
    (dict(link_key="another-link-key"), 1, "link negotiation refused: link key does not match"),
    (dict(link_key="short"), 3002,
     "the link key (field 2) is 5 bytes long: it must be 8 to 30 bytes long"),
    (dict(link_key=None), 3002, "no link key (field 2): it must be 8 to 30 bytes long"),
]


@pytest.mark.parametrize("login,code,text", LOGIN_TEXTS)
def test_login_failures_carry_the_librarys_text(shared_sim, login, code, text):
    with open_connection(shared_sim, login=False) as conn:
        args = dict(user=USER, password=PASSWORD, link_key=LINK_KEY)
        args.update(login)
        with pytest.raises(nelu.ResultError) as err:
            conn.login(args.pop("user"), args.pop("password"), **args)
        assert (err.value.code, err.value.text) == (code, text)
        assert str(err.value).endswith(f"({text})")
        assert conn.last_error().code == code


def test_connect_without_a_gateway_says_why(lib):
    import socket
    with socket.socket() as s:                 # bound, never listening
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        with nelu.Connection() as conn:
            with pytest.raises(nelu.ResultError) as err:
                conn.connect("127.0.0.1", port, timeout=1.0)
    assert err.value.text.startswith(f"cannot connect to 127.0.0.1:{port}: ")
    assert "(system error " in err.value.text


def test_a_gateway_killed_mid_session(gwsim):
    sim = gwsim()
    closes: list[nelu.Event] = []
    closed = threading.Event()

    def on_close(ev: nelu.Event) -> None:
        closes.append(ev)
        closed.set()

    with open_connection(sim, on_close=on_close) as conn:
        assert conn.close_reason() == (0, "")
        sim.proc.kill()
        assert closed.wait(10)
        reason, detail = conn.close_reason()
        assert reason in (2, 3) and detail           # closed by the peer, or reset
        assert closes == [(1, "Connection Closed")]            # still the pair
        assert (closes[0].reason, closes[0].detail) == (reason, detail)
        with pytest.raises(nelu.ResultError) as err:
            conn.send(3, order("after"))
        assert err.value.code == 3009 and err.value.text == f"the link closed: {detail}"


def test_extension_setters(lib):
    with nelu.Connection() as conn:
        conn.set_send_timeout(250)
        conn.set_market_data_port(22678)
        conn.set_market_data_port(0)
        with pytest.raises(ValueError):
            conn.set_send_timeout(-1)
        with pytest.raises(ValueError):
            conn.set_market_data_port(65536)
        assert conn.last_error() == (0, "")


def test_call_errors(shared_sim):
    with open_connection(shared_sim, login=False) as conn:
        with pytest.raises(nelu.ResultError) as err:
            conn.login(USER, PASSWORD)          # enciphered, no link key
        assert err.value.name == "NELU_ERR_SEND_LINK_KEY" and "link key" in err.value.text
    with nelu.Connection(on_package=print) as conn:
        with pytest.raises(RuntimeError):
            conn.packages(timeout=0)
    with nelu.Connection() as conn:
        with pytest.raises(nelu.ResultError) as err:
            conn.login(USER, PASSWORD, link_key=LINK_KEY)
        assert err.value.code == 3001
        with pytest.raises(nelu.ResultError) as err:
            conn.send(3, order("X"))
        assert err.value.code == 3009
    with open_connection(shared_sim) as conn:
        cases = [(nelu.Package(), 3024), (nelu.Package(22, {221: USER}), 3024),
                 (nelu.Package(3), 3025)]
        for pkg, code in cases:
            with pytest.raises(nelu.ResultError) as err:
                conn.send(pkg)
            assert err.value.code == code
        with pytest.raises(nelu.ResultError) as err:
            conn.login(USER, PASSWORD, link_key=LINK_KEY)
        assert err.value.code == 3019 and conn.status(0) == 3
        with pytest.raises(nelu.ResultError) as err:
            conn.logout(flow=1)
        assert err.value.name == "NELU_ERR_NOT_LOGGED_IN_FLOW"
        conn.send(3, order("still-working"))
        assert any(p.pid == ACK for p in conn.packages(timeout=2.0))


def test_connect_to_a_closed_port(lib):
    import socket
    with socket.socket() as s:                 # bound, never listening
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        with nelu.Connection() as conn:
            with pytest.raises(nelu.ResultError) as err:
                conn.connect("127.0.0.1", port, timeout=1.0)
            assert err.value.name == "NELU_ERR_CONNECT" and not conn.connected


# simulator fault -> error code reported (None: none), link ends
LINK_FAULTS = [
    (("--close-mid-frame",), None, True),
    (("--close-after-frames", "3"), None, True),
    (("--malformed-after-login",), 3014, True),
    (("--unknown-tid-after-login", "4660"), 3015, False),
]


@pytest.mark.parametrize("options,error,ends", LINK_FAULTS)
def test_faults_after_login(gwsim, options, error, ends):
    sim = gwsim(*options)
    closed = threading.Event()
    with open_connection(sim, on_close=lambda ev: closed.set()) as conn:
        try:
            conn.send(3, order("F1"))
        except nelu.ResultError:
            pass                               # the link may already be gone
        list(conn.packages(timeout=1.0))       # ends at the close or when quiet
        if ends:
            assert closed.wait(10) and not conn.connected
            assert conn.closed is not None
            assert list(conn.packages(timeout=5.0)) == []   # a closed stream ends at once
        else:
            assert conn.connected and conn.status(0) == 3
        if error is not None:
            assert wait_for(lambda: any(e.code == error for e in conn.errors))


def test_a_full_queue_drops_the_newest_with_a_count_and_a_warning(shared_sim, caplog):
    with open_connection(shared_sim, queue_limit=5) as conn:
        for i in range(4):                     # three packages each: 12 in all
            conn.send(3, order(f"Q{i}"), credit_wait=5.0)
        assert wait_for(lambda: conn.dropped == 7)
        time.sleep(0.2)                        # nothing more comes
        assert conn.dropped == 7
        kept = list(conn.packages(timeout=0.2))
        assert [p[144] for p in kept] == ["Q0", "Q0", "Q0", "Q1", "Q1"]   # the oldest stay
        warnings = [r for r in caplog.records if "receive queue full" in r.getMessage()]
        assert len(warnings) == 1 and warnings[0].levelname == "WARNING"   # the first drop
        conn.queue_limit = None                # no bound from now on
        conn.send(5, {117: "SIMEX"})
        assert len([p for p in conn.packages(timeout=1.0) if p.pid == INSTRUMENTS]) == 4
        assert conn.dropped == 7


def test_a_full_queue_holds_the_library_thread_up_to_queue_wait(shared_sim):
    with open_connection(shared_sim, queue_limit=1, queue_wait=5.0) as conn:
        conn.send(5, {117: "SIMEX"})           # four answers, room for one at a time
        assert wait_for(lambda: len(conn._inbox) == 1)
        time.sleep(0.3)                        # the library's thread waits for room
        got = []
        for pkg in conn.packages(timeout=2.0):
            got.append(pkg[98])
            if pkg[MORE_FOLLOWS] == "N":
                break
        assert got == ["IF2601", "IC2601", "CU2602", "AU2606"] and conn.dropped == 0
    with pytest.raises(ValueError):
        nelu.Connection(queue_limit=0)
    with pytest.raises(ValueError):
        nelu.Connection(queue_wait=-1)


def test_kept_packages_stay_intact_after_the_callback(shared_sim):
    kept = []
    done = threading.Event()

    def on_package(pkg: nelu.Package) -> None:
        kept.append(pkg)                       # kept beyond the callback
        if pkg.pid == ACK and pkg[144] == "K99":
            done.set()

    with open_connection(shared_sim, on_package=on_package) as conn:
        for i in range(100):
            conn.send(3, order(f"K{i}"))
        assert done.wait(10)
        conn.logout()
    # The library reused its own package for every later record, and the
    # connection is gone: each copy still holds its own order.
    acks = [p for p in kept if p.pid == ACK]
    assert [p[144] for p in acks] == [f"K{i}" for i in range(100)]
    assert all(p[98] == "IF2601" and p[200] == 3900.0 for p in acks)


def _send_packages(conn, tag: str) -> None:
    with nelu.Package(3, order(tag)) as pkg:    # one package per thread
        for i in range(500):
            pkg[144] = f"{tag}{i}"
            conn.send(pkg)


def _send_batches(conn, tag: str) -> None:
    t = nelu.Template(3, TEMPLATE_FIELDS, vary=(144,))
    for first in range(0, 500, 50):
        conn.send_batch(t, [(f"{tag}{i}",) for i in range(first, first + 50)])


def _send_mappings(conn, tag: str) -> None:
    for i in range(500):
        conn.send(3, order(f"{tag}{i}"))


# Each thread builds its packages in a scratch package of its own.
@pytest.mark.parametrize("send", [_send_packages, _send_batches, _send_mappings])
def test_two_threads_send_a_thousand_orders(gwsim, send):
    sim = gwsim("--no-fill")
    with open_connection(sim) as conn:
        failures = []

        def sender(tag: str) -> None:
            try:
                send(conn, tag)
            except Exception as exc:           # noqa: BLE001 - reported below
                failures.append(exc)

        threads = [threading.Thread(target=sender, args=(t,)) for t in "AB"]
        for t in threads:
            t.start()
        acks = collections.Counter()
        arrived = collections.defaultdict(list)
        for pkg in conn.packages(timeout=5.0):
            if pkg.pid == ACK:
                acks[pkg[144]] += 1
                arrived[pkg[144][0]].append(pkg[144])
                if len(acks) == 1000:
                    break
        for t in threads:
            t.join()
        assert failures == []
        assert acks == collections.Counter({f"{t}{i}": 1 for t in "AB" for i in range(500)})
        assert arrived == {t: [f"{t}{i}" for i in range(500)] for t in "AB"}  # each in order
        assert list(p for p in conn.packages(timeout=0.5) if p.pid == ACK) == []


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer holds freed memory in quarantine")
def test_memory_stays_flat_over_ten_thousand_orders(gwsim):
    sim = gwsim("--no-fill")
    acked = threading.Semaphore(0)

    def on_package(pkg: nelu.Package) -> None:
        if pkg.pid == ACK:
            acked.release()

    def run(conn: nelu.Connection, n: int) -> None:
        for i in range(n):
            conn.send(3, order(str(i)))
            if i >= 50:                        # at most 50 in flight
                assert acked.acquire(timeout=10)
        for _ in range(min(n, 50)):
            assert acked.acquire(timeout=10)

    with open_connection(sim, on_package=on_package) as conn:
        run(conn, 3000)                        # pools and caches at their size
        before = rss_bytes()
        run(conn, 10000)
        after = rss_bytes()
    if before is None:
        pytest.skip("no /proc/self/statm")
    # A package lost per order would be well over 10 MB here.
    print(f"RSS before {before} after {after} bytes")
    assert after - before < 2 * 1024 * 1024, (before, after)


LAST_REFERENCE_DIES_IN_ITS_CALLBACK = """
import sys, time
import neluftdapi as nelu
from neluftdapi import connection
port, user, password, key, log = sys.argv[1:]
with nelu.Library(log):
    holder = []
    conn = nelu.Connection(on_package=lambda pkg: holder.clear())
    conn.connect("127.0.0.1", int(port))
    conn.login(user, password, link_key=key)
    holder.append(conn)
    conn.send(5, {117: "SIMEX"})   # four answers: the first drops the last reference
    del conn
    deadline = time.monotonic() + 10
    while connection._thunks and time.monotonic() < deadline:
        time.sleep(0.05)
    print("freed" if not connection._thunks else "kept")
"""


def test_last_reference_dying_inside_its_own_callback(shared_sim, tmp_path):
    # In a process of its own: the fault it guards against is a crash.
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    out = subprocess.run([sys.executable, "-c", LAST_REFERENCE_DIES_IN_ITS_CALLBACK,
                          str(shared_sim.port), USER, PASSWORD, LINK_KEY, str(tmp_path)],
                         env=env, capture_output=True, text=True, timeout=60)
    assert (out.returncode, out.stdout.strip()) == (0, "freed"), out.stderr


def test_calls_on_a_callback_thread(shared_sim):
    seen = {}
    done = threading.Event()

    def on_package(pkg: nelu.Package) -> None:
        if pkg.pid != ACK or done.is_set():
            return
        try:
            conn.login(USER, PASSWORD, link_key=LINK_KEY)
        except nelu.ResultError as err:
            seen["login"] = err.name
        try:
            conn.close()
        except RuntimeError:
            seen["close"] = "refused"
        conn.send(5, {117: "SIMEX"})           # sending is fine here
        seen["send"] = "ok"
        done.set()

    conn = open_connection(shared_sim, on_package=on_package)
    try:
        conn.send(3, order("CB1"))
        assert done.wait(10)
        assert seen == {"login": "NELU_ERR_CALLBACK_THREAD", "close": "refused", "send": "ok"}
        assert conn.connected and conn.status(0) == 3
    finally:
        conn.close()                           # from this thread: frees it
    assert not conn.connected


def test_caller_driven_connection(shared_sim):
    conn = nelu.Connection(auto_drive=False)
    stop = threading.Event()
    turns = collections.Counter()

    def drive() -> None:                       # this thread runs the callbacks
        while not stop.is_set():
            turns[conn.run_event()] += 1
            time.sleep(0.001)

    try:
        conn.connect("127.0.0.1", shared_sim.port)
        driver = threading.Thread(target=drive)
        driver.start()
        conn.login(USER, PASSWORD, link_key=LINK_KEY)
        conn.send(3, order("D1"))
        assert any(p.pid == ACK and p[144] == "D1" for p in conn.packages(timeout=5.0))
        conn.logout()
    finally:
        stop.set()
        driver.join()
        conn.close()
    assert set(turns) == {0}


def test_reconnection_heals_the_link_and_names_what_was_in_flight(gwsim, tmp_path):
    # Every link of this simulator closes right after its third frame: the
    # login, a first order (answered) and a second one (cut).
    sim = gwsim("--close-after-frames", "3")
    links: list[nelu.LinkEvent] = []
    back = threading.Event()

    def on_link(ev: nelu.LinkEvent) -> None:
        links.append(ev)
        back.set()

    with open_connection(sim, encrypt=False, reconnect=(10, 100), on_link=on_link,
                         flow_store=str(tmp_path / "flows")) as conn:
        conn.send(3, order("first"))
        stream = conn.packages(timeout=10)
        assert next(stream).get(144) == "first"
        conn.send(3, {**order("second"), 184: 7})
        assert back.wait(10), "the link did not come back"
        assert links[0][:2] == (nelu.LINK_BACK, 0)
        assert conn.unanswered() == [(3, 7)]
        assert wait_for(lambda: conn.status(0) == 3)
    with nelu.Connection() as idle:
        assert idle.unanswered() == []
        with pytest.raises(ValueError):
            idle.set_reconnect(-1, 0)


def _acks(conn, n, seconds=10.0):
    """The references of the first ``n`` acknowledgements, read in batches."""
    refs = []
    deadline = time.monotonic() + seconds
    while len(refs) < n and time.monotonic() < deadline:
        refs += [p[144] for p in conn.take(timeout=0.5) if p.pid == ACK]
    return refs


# How a batch is given: by a template and rows of values, or by PID and mappings.
BATCHES = [
    ("template", lambda refs: (nelu.Template(3, TEMPLATE_FIELDS, vary=(144,)),
                               [(r,) for r in refs])),
    ("mappings", lambda refs: (3, [order(r) for r in refs])),
]


@pytest.mark.parametrize("how,make", BATCHES)
def test_a_batch_sends_every_order_in_order(shared_sim, how, make):
    with open_connection(shared_sim) as conn:
        refs = [f"{how[0]}{i}" for i in range(120)]
        assert conn.send_batch(*make(refs)) == 120
        assert _acks(conn, 120) == refs
        assert conn.send_batch(*make([])) == 0
        while conn.take(timeout=0.3):  # the notices that follow the acknowledgements
            pass
        # One order from a template, as a plain send; its values are a
        # sequence, never a text taken letter by letter.
        t = nelu.Template(3, TEMPLATE_FIELDS, vary=(144,))
        conn.send(t, ("single",))
        assert _acks(conn, 1) == ["single"]
        with pytest.raises(TypeError):
            conn.send(t, "s")
        with pytest.raises(TypeError):
            conn.send_batch(t, ["s"])


def test_a_refused_batch_says_how_far_it_went(shared_sim):
    with open_connection(shared_sim) as conn:
        t = nelu.Template(3, TEMPLATE_FIELDS, vary=(144, 200))
        # Refused while packing: nothing goes.
        with pytest.raises(ValueError):
            conn.send_batch(t, [("B0", 3900.0), ("B1" * 11, 3900.0)])
        # Refused by the library at the third order: two went.
        with pytest.raises(nelu.FieldError) as refused:
            conn.send_batch(t, [("B2", 3900.0), ("B3", 3900.0), ("B4", "high"), ("B5", 3900.0)])
        assert (refused.value.sent, refused.value.field, refused.value.code) == (2, 200, -1)
        assert _acks(conn, 3, seconds=2.0) == ["B2", "B3"]
        # A mapping the library refuses is sent as a package would be: the
        # same error as Package(pid, fields) gives.
        with pytest.raises(nelu.FieldError) as one:
            conn.send(3, {**order("B6"), 200: "high"})
        assert (one.value.call, one.value.field) == ("API_SFString", 200)
        conn.disconnect()
        assert wait_for(lambda: not conn.connected)
        with pytest.raises(nelu.ResultError) as gone:
            conn.send_batch(t, [("B7", 3900.0)])
        assert gone.value.sent == 0 and gone.value.call == "API_Send"


def test_take_waits_once_for_a_batch(shared_sim):
    with open_connection(shared_sim) as conn:
        started = time.monotonic()
        assert conn.take(timeout=0.2) == []
        assert time.monotonic() - started >= 0.15
        conn.send(5, {117: "SIMEX"})        # four answers
        got = []
        while len(got) < 4:
            batch = conn.take(timeout=5.0)
            assert batch
            got += batch
        assert [p.pid for p in got] == [INSTRUMENTS] * 4
        conn.disconnect()
        assert wait_for(lambda: not conn.connected)
        started = time.monotonic()
        assert conn.take(timeout=5.0) == []  # closed: at once
        assert time.monotonic() - started < 2.0
    with open_connection(shared_sim, on_package=lambda p: None) as conn:
        with pytest.raises(RuntimeError):
            conn.take(timeout=0)
