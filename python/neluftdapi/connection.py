"""Exchange connections: connect, log in, send, receive, log out.

Threads and ownership:

* A :class:`Connection` owns its library connection and frees it on
  :meth:`Connection.close` (or leaving its ``with`` block).
* The library calls back on its own threads: the connection's receive thread
  for answers and notices, the market-data thread for market data (so two at
  once). With ``on_package``, each package it lends is copied there into a
  :class:`Package` that belongs to the receiver; a package kept after the
  callback returns stays intact.
* Without ``on_package`` the library keeps the copies in a thread-safe queue
  of its own (nelu_inbox_*), so that no Python code runs on its threads for
  them, and any thread reads them, several at a time behind the scenes, with
  ``for pkg in conn.packages(timeout=...)`` or, in an event loop, ``async for
  pkg in conn.packages(timeout=...)``; they are the receiver's too. The queue
  holds at most ``queue_limit`` packages (10,000 unless given), those read
  since the last batch included. When it is full, the library's thread waits
  up to ``queue_wait`` seconds (0 unless given) for a reader to make room; a
  package that still finds no room is dropped, counted in
  :attr:`Connection.dropped` and logged as a warning (the first drop, then
  every 1,000th), when the queue is next read or ``dropped`` is looked at.
* ``connect``, ``login`` and ``logout`` block (the GIL is released while the
  library waits) and must not be called from a callback: the library refuses
  them there with NELU_ERR_CALLBACK_THREAD. ``send`` may be called from any
  thread, from several at once, and from callbacks.
"""
from __future__ import annotations

import ctypes
import logging
import threading
import time
import weakref
from collections import deque
from collections.abc import AsyncIterator, Iterator, Mapping
from typing import Callable, NamedTuple, Optional, Union

from . import _native, errors
from ._inbox import Closed, Empty, Inbox, NativeInbox
from .errors import ResultError
from .fields import (DATA_FLOW, ERROR_TEXT, LINK_KEY, PARTICIPANT, PASSWORD, PID_LOGIN,
                     PID_LOGOUT, PROTOCOL_VERSION, USER_ID)
from .package import (_RECORD_HEAD, Package, Template, Value, _field_error, _packers,
                      _send_scratch)

log = logging.getLogger("neluftdapi")

_live: "weakref.WeakSet[Connection]" = weakref.WeakSet()

# The ctypes callbacks of every library connection not yet freed, by handle.
# The library calls them until API_FreeExchgConnection returns, so they live
# here rather than in the Connection, which may die first.
_thunks: dict[int, tuple[object, ...]] = {}
_thunks_lock = threading.Lock()
# Frees of connections whose last reference died on one of their own
# callback threads, where the library frees nothing; each runs on a thread
# of its own and close_all waits for them.
_deferred: set[threading.Thread] = set()


# ctypes gives a library thread a Python thread state for each callback and
# destroys it after (PyGILState_Ensure / Release), which costs more than the
# callback's own work. The receive callback keeps one for its thread (one
# more Ensure, held in a thread-local of that very state) until a close
# notice on the thread gives it back; a thread that ends without one leaves
# its state to the interpreter's exit.
_gil_ensure = ctypes.pythonapi.PyGILState_Ensure
_gil_ensure.restype = ctypes.c_int
_gil_ensure.argtypes = []
_gil_release = ctypes.pythonapi.PyGILState_Release
_gil_release.restype = None
_gil_release.argtypes = [ctypes.c_int]


class _ThreadStatePin(threading.local):
    state: Optional[int] = None


_pin = _ThreadStatePin()


def _keep_thread_state() -> None:
    if _pin.state is None:
        _pin.state = _gil_ensure()


def _let_thread_state_go() -> None:
    state, _pin.state = _pin.state, None
    if state is not None:
        _gil_release(state)


def _look_at_drops(conn: "weakref.ReferenceType[Connection]") -> None:
    c = conn()
    if c is not None:
        c.dropped  # logs what it has not logged yet


_new_package = Package.__new__


def _values(row: object) -> tuple:
    """A template's values for one package: a sequence, not a text."""
    if row is None:
        return ()
    if isinstance(row, (str, bytes)):
        raise TypeError("a template's values are a sequence (one per member), not a text")
    return tuple(row)  # type: ignore[arg-type]


def _received_package(form: bytes) -> Package:
    # Package._of_form(form, True), without its calls: one per received package.
    pkg = _new_package(Package)
    pkg._handle = None
    pkg._cut = True
    pkg._form = form
    pkg._index = None
    return pkg


def _free(handle: int) -> None:
    api = _native._lib
    if api is not None:
        api.API_FreeExchgConnection(handle)
    with _thunks_lock:
        _thunks.pop(handle, None)


def _free_later(handle: int) -> None:
    def run() -> None:
        try:
            _free(handle)
        finally:
            with _thunks_lock:
                _deferred.discard(thread)

    thread = threading.Thread(target=run, name="neluftdapi-free", daemon=True)
    with _thunks_lock:
        _deferred.add(thread)
    thread.start()


class Event(NamedTuple):
    """An error or close notice of a connection: the code and the text."""

    code: int
    text: str


class CloseEvent(Event):
    """A close notice (code 1, "Connection Closed"), which also says why the
    link closed: ``reason`` is a NELU_CLOSE_ code (2 the gateway ended it, 3
    reset, ...) and ``detail`` its explanation, as
    :meth:`Connection.close_reason` gives them. Still the pair (code, text)."""

    reason: int
    detail: str

    def __new__(cls, code: int, text: str, reason: int = 0,
                detail: str = "") -> "CloseEvent":
        self = super().__new__(cls, code, text)
        self.reason = reason
        self.detail = detail
        return self

    def __repr__(self) -> str:
        return (f"CloseEvent(code={self.code!r}, text={self.text!r}, reason={self.reason!r}, "
                f"detail={self.detail!r})")


# Events of the link callback (nelu_set_link_callback).
LINK_BACK = 1
"""The link is back, and logged in again when a login was in force."""
LINK_STOPPED = 2
"""Reconnection stopped: the re-login or negotiation was refused."""


class LinkEvent(NamedTuple):
    """What ``on_link`` hears: LINK_BACK (code 0), or LINK_STOPPED with the
    refusal's result code and text."""
    event: int
    code: int
    text: str


class Unanswered(NamedTuple):
    """A request still waiting for its answer when its link closed."""
    pid: int
    seq_no: int


class Reason(NamedTuple):
    """A code with its explanation: why the link closed (a NELU_CLOSE_ code),
    or the last failure noted on a connection."""

    code: int
    text: str


_TEXT_SIZE = 512

# Results whose failing call notes a text (nelu_last_error): a failed
# connect, the link negotiation, login and logout, failed writes; the
# exchange's own codes too. The other codes are refusals of a call's own
# checks, which note nothing.
_NOTING = ("NELU_NEGOTIATION_REFUSED", "NELU_ERR_SEND_LINK_KEY", "NELU_ERR_NEGOTIATION_TIMEOUT",
           "NELU_ERR_SEND_LOGIN", "NELU_ERR_LOGIN_TIMEOUT", "NELU_ERR_SEND_LOGOUT",
           "NELU_ERR_LOGOUT_TIMEOUT", "NELU_ERR_WRITE_BUFFER", "NELU_ERR_SHORT_SEND",
           "NELU_ERR_CONNECT")
# Refusals that a closed link explains.
_LINK_GONE = ("NELU_ERR_NOT_CONNECTED", "NELU_ERR_NOT_LOGGED_IN", "NELU_ERR_SHORT_SEND",
              "NELU_ERR_EVENT_LOOP")


def _notes_failure(rc: int) -> bool:
    if rc > 0 and rc not in errors.CODES:
        return True  # the exchange's own code
    return errors.describe(rc).name in _NOTING


PackageHandler = Callable[[Package], object]
EventHandler = Callable[[Event], object]


class PackageStream:
    """The received packages of a connection, as a blocking iterator and an
    async iterator. Iteration ends when nothing arrives for ``timeout``
    seconds (None: wait for ever) or when the link has closed and every
    package received before is read."""

    def __init__(self, inbox: "Union[Inbox[Package], NativeInbox[Package]]",
                 timeout: Optional[float]) -> None:
        self._inbox = inbox
        self._timeout = timeout

    def __iter__(self) -> Iterator[Package]:
        return self

    def __next__(self) -> Package:
        try:
            return self._inbox.get(self._timeout)
        except (Empty, Closed):
            raise StopIteration from None

    def __aiter__(self) -> AsyncIterator[Package]:
        return self

    async def __anext__(self) -> Package:
        try:
            return await self._inbox.aget(self._timeout)
        except (Empty, Closed):
            raise StopAsyncIteration from None


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


def _report(fn: Callable[[int, ctypes.Array[ctypes.c_char], int], int],
            handle: int) -> tuple[int, str]:
    buf = ctypes.create_string_buffer(_TEXT_SIZE)
    code = fn(handle, buf, _TEXT_SIZE)
    return code, _text(buf.value)


class Connection:
    """One connection to an exchange gateway.

    ``encrypt``: negotiate a link cipher at login; ``compress``: LZO frame
    bodies; ``auto_drive``: the library's receive thread drives reception
    (else call :meth:`run_event`); ``tcp_cpu`` / ``udp_cpu``: processors for
    the receive threads (-1: not pinned). ``on_package(pkg)``, ``on_error(event)``
    and ``on_close(event)`` run on library threads, as does
    ``on_link(link_event)`` when the link heals itself (``reconnect=(first_ms,
    max_ms)``, see :meth:`set_reconnect`); ``flow_store`` names the file that
    keeps the sequenced flows' last numbers (:meth:`set_flow_store`); without ``on_package``
    packages are queued for :meth:`packages`, at most ``queue_limit`` of them
    (None: no bound), a full queue holding up the library's thread for up to
    ``queue_wait`` seconds before the package is dropped (see the module's
    notes). Errors are also kept in :attr:`errors` (the last 100).
    """

    DROP_WARNING_EVERY = 1000

    def __init__(self, *, encrypt: bool = True, compress: bool = True, auto_drive: bool = True,
                 tcp_cpu: int = -1, udp_cpu: int = -1,
                 on_package: Optional[PackageHandler] = None,
                 on_error: Optional[EventHandler] = None,
                 on_close: Optional[EventHandler] = None,
                 queue_limit: Optional[int] = 10_000, queue_wait: float = 0.0,
                 on_link: Optional[Callable[[LinkEvent], None]] = None,
                 reconnect: Optional[tuple[int, int]] = None,
                 flow_store: Optional[str] = None) -> None:
        if queue_limit is not None and queue_limit < 1:
            raise ValueError("queue_limit must be at least 1, or None for no bound")
        if queue_wait < 0:
            raise ValueError("queue_wait must not be negative")
        api = _native.load()
        handle = api.API_CreateExchgConnection(int(encrypt), int(compress), 0, tcp_cpu, udp_cpu,
                                               int(auto_drive))
        if not handle:
            raise RuntimeError("no connection: the library is not initialised (use neluftdapi.Library)")
        self._handle: Optional[int] = handle
        self._api = api
        # Without on_package the library keeps the queue: nothing of Python
        # runs on its receive thread, and readers take packages in batches.
        self._inbox: Union[Inbox[Package], NativeInbox[Package]] = (
            Inbox(queue_limit) if on_package is not None else
            NativeInbox(api, queue_limit, queue_wait, _received_package))
        self._queue_wait = queue_wait
        self._dropped_warned = 0
        self._on_package = on_package
        self._on_error = on_error
        self._on_close = on_close
        self._received = threading.Condition()
        self._credit_waiters = 0
        self.errors: deque[Event] = deque(maxlen=100)
        self.closed: Optional[Event] = None
        """The close notice of the last link, once it has closed."""
        self._flow: Optional[int] = None
        self._callback_threads: set[int] = set()
        self._user: Optional[str] = None
        self._participant: Optional[str] = None
        # The C callbacks hold the connection weakly, so that dropping the
        # last reference frees it.
        me = weakref.ref(self)

        def recv(_arg: object, _conn: object, pkg: int) -> int:
            _keep_thread_state()
            c = me()
            if c is not None:
                c._deliver(pkg)
            return 0

        def error(_arg: object, _conn: object, code: int, text: Optional[bytes]) -> None:
            c = me()
            if c is not None:
                c._error(Event(code, _text(text)))

        def close(_arg: object, conn: int, code: int, text: Optional[bytes]) -> None:
            try:
                c = me()
                if c is not None:
                    reason, detail = _report(api.nelu_close_reason, conn)
                    c._closed(CloseEvent(code, _text(text), reason, detail))
            finally:
                _let_thread_state_go()

        def link(_arg: object, _conn: object, event: int, code: int,
                 text: Optional[bytes]) -> None:
            c = me()
            if c is not None and c._on_link is not None:
                c._on_link(LinkEvent(event, code, _text(text)))

        inbox = self._inbox
        if isinstance(inbox, NativeInbox):
            inbox.after_fill = lambda: _look_at_drops(me)
            receive = ctypes.cast(api.nelu_inbox_receive, _native.RecvCallBack)
            receive_arg: Optional[int] = inbox.ptr
        else:
            receive, receive_arg = _native.RecvCallBack(recv), None
        # The inbox goes with the callbacks: the library uses it until the free.
        thunks = (receive, _native.ErrorCallBack(error), _native.CloseCallBack(close), inbox,
                  _native.LinkCallBack(link))
        with _thunks_lock:
            _thunks[handle] = thunks
        api.API_SetRecvCallBack(handle, thunks[0], receive_arg)
        api.API_SetErrorCallBack(handle, thunks[1], None)
        api.API_SetCloseCallBack(handle, thunks[2], None)
        self._on_link = on_link
        api.nelu_set_link_callback(handle, thunks[4], None)
        _live.add(self)
        if reconnect is not None:
            self.set_reconnect(*reconnect)
        if flow_store is not None:
            self.set_flow_store(flow_store)

    # -- callbacks (library threads) -------------------------------------------

    def _deliver(self, handle: int) -> None:
        self._callback_threads.add(threading.get_ident())
        try:
            pkg = Package._copy_of(handle)
            if self._on_package is not None:
                self._on_package(pkg)
        except BaseException:  # never into the library's thread
            log.exception("receive callback failed")
        finally:
            # Only a send waiting for credit listens; it polls as well.
            if self._credit_waiters:
                with self._received:
                    self._received.notify_all()

    @property
    def queue_wait(self) -> float:
        """Seconds a full queue holds up the library's thread; settable."""
        return self._queue_wait

    @queue_wait.setter
    def queue_wait(self, wait: float) -> None:
        if wait < 0:
            raise ValueError("queue_wait must not be negative")
        self._queue_wait = wait
        if isinstance(self._inbox, NativeInbox):
            self._inbox.wait = wait

    @property
    def dropped(self) -> int:
        """Packages dropped because the queue stayed full."""
        if not isinstance(self._inbox, NativeInbox):
            return 0
        dropped, pid = self._inbox.dropped()
        # The first drop and every 1,000th are logged, when they are seen.
        with self._received:
            warned, self._dropped_warned = self._dropped_warned, dropped
        if dropped > warned and (warned == 0 or
                                 (dropped - 1) // self.DROP_WARNING_EVERY
                                 > (warned - 1) // self.DROP_WARNING_EVERY):
            log.warning("receive queue full (%s packages): package %#x dropped, %d dropped so far",
                        self._inbox.limit, pid, dropped)
        return dropped

    def _error(self, event: Event) -> None:
        self._callback_threads.add(threading.get_ident())
        self.errors.append(event)
        try:
            if self._on_error is not None:
                self._on_error(event)
            else:
                log.warning("connection error %d: %s", event.code, event.text)
        except BaseException:
            log.exception("error callback failed")

    def _closed(self, event: Event) -> None:
        self._callback_threads.add(threading.get_ident())
        self.closed = event
        self._flow = None
        try:
            if self._on_close is not None:
                self._on_close(event)
        except BaseException:
            log.exception("close callback failed")
        finally:
            self._inbox.close()
            with self._received:
                self._received.notify_all()

    # -- life cycle ------------------------------------------------------------

    @property
    def handle(self) -> int:
        """The ``ExchangeConnection*`` as an int; owned by this object."""
        if self._handle is None:
            raise ValueError("the connection is closed")
        return self._handle

    def _check(self, rc: int, call: str, answer: Optional[Package] = None) -> None:
        if rc != 0:
            raise ResultError(rc, call, self._explain(rc), answer)

    def _explain(self, rc: int) -> str:
        """What the library noted about a failed call: the last failure when
        the call notes one and it has this code; for a call refused because
        the link is gone, why it went."""
        if self._handle is None:
            return ""
        if _notes_failure(rc):
            code, text = self.last_error()
            if code == rc and text:
                return text
        if errors.describe(rc).name in _LINK_GONE and not self.connected:
            reason, text = self.close_reason()
            if reason != 0 and text:
                return f"the link closed: {text}"
        return ""

    def _refusal(self, rc: int, answer: Optional[Package]) -> str:
        # The exchange's own code comes with its own text in the answer.
        if answer is not None and rc not in errors.CODES and ERROR_TEXT in answer:
            return answer.text(ERROR_TEXT)
        return self._explain(rc)

    def last_error(self) -> Reason:
        """The last failure noted on the connection (``nelu_last_error``):
        the code the failing call returned or the error callback received (0
        while none), and its explanation."""
        return Reason(*_report(self._api.nelu_last_error, self.handle))

    def close_reason(self) -> Reason:
        """Why the last link closed (``nelu_close_reason``): a NELU_CLOSE_
        code (0 while none has closed) and its explanation."""
        return Reason(*_report(self._api.nelu_close_reason, self.handle))

    def set_send_timeout(self, ms: int) -> None:
        """Bounds every write: one that makes no progress for ``ms``
        milliseconds closes the link and the send fails (0, the default:
        no bound)."""
        if self._api.nelu_set_send_timeout(self.handle, ms) == -1:
            raise ValueError("the send time-out must not be negative")

    def set_market_data_port(self, port: int) -> None:
        """The market-data UDP port, used instead of APIConfig.dat in the
        working directory (0: back to the file); from the next market-data
        login."""
        if self._api.nelu_set_market_data_port(self.handle, port) == -1:
            raise ValueError(f"market-data port {port} is outside 0..65535")

    def set_reconnect(self, first_ms: int, max_ms: int) -> None:
        """After a link lost without the caller asking (the gateway closed or
        reset it, silence, a failed send), connect again after about
        ``first_ms`` ms, then twice as long each time up to ``max_ms``, and
        log in again with the last login's package; ``on_link`` hears when
        it is back or why it stopped (a refused re-login). Sequenced flows
        resume after the last package delivered. 0 switches it off. Set it
        before :meth:`login`."""
        if self._api.nelu_set_reconnect(self.handle, first_ms, max_ms) == -1:
            raise ValueError("reconnection times must not be negative")

    def set_flow_store(self, path: Optional[str]) -> None:
        """Keeps the last sequence number delivered on each sequenced flow
        (1 to 6) in the file at ``path``, so that a restarted process resumes
        where it left off (None: close the store). Set it before
        :meth:`connect`. Raises ResultError (4006) for a file in use, of
        another account or gateway, or damaged."""
        raw = path.encode() if path is not None else None
        self._check(self._api.nelu_set_flow_store(self.handle, raw), "nelu_set_flow_store")

    def unanswered(self) -> list[Unanswered]:
        """The requests sent on the last link that closed whose answer had
        not come, oldest first: the orders to check once back."""
        out = (_native.Unanswered * _native.UNANSWERED_MAX)()
        n = self._api.nelu_unanswered(self.handle, out, _native.UNANSWERED_MAX)
        return [Unanswered(out[i].pid, out[i].seq_no)
                for i in range(min(max(n, 0), _native.UNANSWERED_MAX))]

    def set_keepalive(self, idle: int, interval: int, count: int) -> None:
        """TCP keep-alive values for the next connect."""
        rc = self._api.API_SetConnectionOpt(self.handle, idle, interval, count)
        if rc == -1:
            raise ValueError("keep-alive values must be positive")
        self._check(rc, "API_SetConnectionOpt")

    def connect(self, host: str, port: int, timeout: float = 3.0) -> None:
        """Connects over TCP to an IPv4 address; blocks up to ``timeout`` s."""
        text = ctypes.create_string_buffer(64)
        self.closed = None
        self._inbox.reopen()
        rc = self._api.API_Connect(self.handle, host.encode(), port, int(timeout * 1000), text)
        self._check(rc, "API_Connect")

    @property
    def connected(self) -> bool:
        return self._handle is not None and bool(self._api.API_Connected(self._handle))

    def status(self, flow: int = 0) -> int:
        """Data-flow status: 0 not connected, 1 link not negotiated, 2 not
        logged in on the flow, 3 logged in."""
        return self._api.API_GetDataFlowStatus(self.handle, flow)

    def login(self, user: Optional[str] = None, password: Optional[str] = None, *,
              link_key: Optional[str] = None, version: str = "3", flow: int = 0,
              participant: Optional[str] = None,
              fields: Optional[Mapping[int, Value]] = None,
              package: Optional[Package] = None, timeout: float = 5.0) -> Package:
        """Logs in and returns a copy of the exchange's answer.

        Either give ``package`` (a login package of your own; PID 22 is set)
        or the values to build one: user id, password, link key (an
        enciphered link needs it), protocol version ("11" on flow 2 starts
        market data), data flow, participant, and ``fields`` for any other.
        Blocks until the answer or ``timeout`` seconds. Raises ResultError;
        for a refusal by the exchange its ``text`` is the exchange's error
        text and ``answer`` the answer package.
        """
        own = package is None
        pkg = package if package is not None else Package(PID_LOGIN)
        try:
            if own:
                values: dict[int, Value] = {PROTOCOL_VERSION: version, DATA_FLOW: flow}
                # An empty text is left out: the library then names what is missing.
                if user:
                    values[USER_ID] = user
                if password:
                    values[PASSWORD] = password
                if link_key:
                    values[LINK_KEY] = link_key
                if participant:
                    values[PARTICIPANT] = participant
                values.update(fields or {})
                for fid, value in values.items():
                    pkg[fid] = value
            else:
                pkg.pid = PID_LOGIN
            answer_ptr = ctypes.c_void_p()
            rc = self._api.API_Login(self.handle, pkg.handle, float(timeout),
                                     ctypes.byref(answer_ptr))
            answer = Package._copy_of(answer_ptr.value) if answer_ptr.value else None
            if rc != 0:
                raise ResultError(rc, "API_Login", self._refusal(rc, answer), answer)
            self._flow = pkg.get(DATA_FLOW, flow)  # type: ignore[assignment]
            self._user = pkg.text(USER_ID)
            self._participant = pkg.text(PARTICIPANT)
            return answer if answer is not None else Package()
        finally:
            if own:
                pkg.close()

    def logout(self, *, flow: Optional[int] = None,
               fields: Optional[Mapping[int, Value]] = None,
               timeout: float = 5.0) -> Package:
        """Logs out of ``flow`` (default: the flow of the last login) and
        returns a copy of the answer. Blocks up to ``timeout`` seconds."""
        if flow is None:
            flow = self._flow if self._flow is not None else 0
        with Package(PID_LOGOUT) as pkg:
            pkg[DATA_FLOW] = flow
            if self._user:
                pkg[USER_ID] = self._user
            if self._participant:
                pkg[PARTICIPANT] = self._participant
            for fid, value in (fields or {}).items():
                pkg[fid] = value
            answer_ptr = ctypes.c_void_p()
            rc = self._api.API_Logout(self.handle, pkg.handle, float(timeout),
                                      ctypes.byref(answer_ptr))
        answer = Package._copy_of(answer_ptr.value) if answer_ptr.value else None
        if rc != 0:
            raise ResultError(rc, "API_Logout", self._refusal(rc, answer), answer)
        self._flow = None
        return answer if answer is not None else Package()

    def send(self, package: Union[Package, int, Template], fields: Optional[object] = None,
             *, credit_wait: float = 0.0) -> None:
        """Sends a package, or a new one of PID ``package`` with ``fields``
        (a mapping), or one made from a :class:`Template` with ``fields`` the
        values of its ``vary`` members (a sequence in that order).

        A counted request finding no credit left raises ResultError
        NELU_ERR_NO_CREDIT at once, or, with ``credit_wait`` > 0, waits up to
        that many seconds for an answer to return one. Thread-safe.
        """
        refused: Optional[Callable[[int], None]] = None
        if isinstance(package, Template):
            pid = package.pid
            record = package.pack(*_values(fields))
        elif isinstance(package, int):
            # Packed in Python and built in a scratch package of this thread
            # by one call, which releases the GIL once.
            pid = package
            if not 0 <= pid <= 0x7FFFFFFF:
                raise ValueError(f"PID {pid} is out of range")
            mapping: Mapping[int, Value] = fields or {}  # type: ignore[assignment]
            body = _packers[False].entries(pid, mapping)
            record = _RECORD_HEAD.pack(pid, len(body)) + body

            def refused(_i: int) -> None:  # noqa: F811 - as Package(pid, fields) refuses it
                self._send_built(Package(pid, mapping), credit_wait, own=True)
        else:
            self._send_built(package, credit_wait)  # type: ignore[arg-type]
            return
        scratch = _send_scratch
        pkg = scratch.handles.get(pid) or scratch.package(self._api, pid)
        rc = self._api.nelu_send_batch(self.handle, pkg, record, len(record), scratch.result_ref)
        if rc != 0:
            self._send_records(pid, [record], credit_wait, refused, rc)

    def _send_built(self, pkg: Package, credit_wait: float, own: bool = False) -> None:
        try:
            rc = self._api.API_Send(self.handle, pkg.handle)
            deadline = time.monotonic() + credit_wait
            while rc == errors.NELU_ERR_NO_CREDIT and credit_wait > 0:
                if not self._wait_for_credit(deadline):
                    break
                rc = self._api.API_Send(self.handle, pkg.handle)
            self._check(rc, "API_Send")
        finally:
            if own:
                pkg.close()

    def _wait_for_credit(self, deadline: float) -> bool:
        """Waits a little for an answer that may return credit; False once
        ``deadline`` has passed."""
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        with self._received:
            self._credit_waiters += 1
            try:
                self._received.wait(min(remaining, 0.05))
            finally:
                self._credit_waiters -= 1
        return True

    def send_batch(self, template: Union[Template, int], rows: object, *,
                   credit_wait: float = 0.0) -> int:
        """Sends many packages in one call into the library: with a
        :class:`Template`, one for each row of values of its ``vary``
        members; with a PID, one for each mapping of fields. Every value is
        checked before the first package goes (a refused one raises and
        sends nothing). Returns the number sent, all of them; a failed send
        raises ResultError (a refused field FieldError) with ``sent``, the
        number of the batch's packages that went before it, the rest not
        sent. ``credit_wait`` as for :meth:`send`, for each package. The
        fastest way to send from Python: one call for the whole batch, which
        releases the GIL once."""
        if isinstance(template, Template):
            pack = template.pack
            records = [pack(*_values(row)) for row in rows]  # type: ignore[attr-defined]
            pid = template.pid
        else:
            if not 0 <= template <= 0x7FFFFFFF:
                raise ValueError(f"PID {template} is out of range")
            pid = template
            entries = _packers[False].entries
            head = _RECORD_HEAD.pack
            records = []
            for fields in rows:  # type: ignore[attr-defined]
                body = entries(template, fields)
                records.append(head(template, len(body)) + body)
        if records:
            self._send_records(pid, records, credit_wait, None)
        return len(records)

    def _send_records(self, pid: int, records: list[bytes], credit_wait: float,
                      refused: Optional[Callable[[int], None]],
                      first: Optional[int] = None) -> None:
        """Sends packed packages of PID ``pid`` through nelu_send_batch. ``refused(i)``,
        when given, deals with package ``i`` whose fields the library refused
        (sends it or raises); else that raises FieldError. ``first``: the
        result of a first try the caller made (its record in the scratch's
        result)."""
        api = self._api
        handle = self.handle
        scratch = _send_scratch
        pkg = scratch.package(api, pid)
        result = scratch.result
        start = 0
        deadline: Optional[float] = None
        data = records[0] if len(records) == 1 else b"".join(records)
        while True:
            if first is None:
                rc = api.nelu_send_batch(handle, pkg, data, len(data), scratch.result_ref)
            else:  # the caller's first try, whose result is in scratch.result
                rc, first = first, None
            if rc == 0:
                return
            at = start + result.sent
            try:
                if result.entry >= 0:
                    if refused is None:
                        raise _field_error(rc, records[at][_RECORD_HEAD.size:], result.entry)
                    refused(at)
                    at += 1
                    deadline = None
                elif rc == errors.NELU_ERR_NO_CREDIT and credit_wait > 0:
                    if result.sent or deadline is None:
                        deadline = time.monotonic() + credit_wait
                    if not self._wait_for_credit(deadline):
                        self._check(rc, "API_Send")
                else:
                    self._check(rc, "API_Send")
            except ResultError as exc:
                exc.sent = at  # type: ignore[attr-defined]
                raise
            if at >= len(records):
                return
            start = at
            data = b"".join(records[at:])

    @property
    def queue_limit(self) -> Optional[int]:
        """The most packages the queue holds (None: no bound); settable."""
        return self._inbox.limit

    @queue_limit.setter
    def queue_limit(self, limit: Optional[int]) -> None:
        if limit is not None and limit < 1:
            raise ValueError("queue_limit must be at least 1, or None for no bound")
        self._inbox.limit = limit

    def packages(self, timeout: Optional[float] = None) -> PackageStream:
        """Received packages, oldest first; see :class:`PackageStream`.
        Raises RuntimeError when ``on_package`` takes them instead."""
        if self._on_package is not None:
            raise RuntimeError("packages go to on_package; there is no queue to read")
        return PackageStream(self._inbox, timeout)

    def take(self, timeout: Optional[float] = None) -> list[Package]:
        """Every received package there is, oldest first, waiting up to
        ``timeout`` seconds (None: for ever) for the first: one wait and one
        call into the library for the whole batch, the fastest way to read
        many. [] when none came in time or the link has closed and every
        package was read. Raises RuntimeError when ``on_package`` takes
        them instead."""
        if self._on_package is not None:
            raise RuntimeError("packages go to on_package; there is no queue to read")
        inbox = self._inbox
        assert isinstance(inbox, NativeInbox)
        return inbox.take(timeout)

    def run_event(self) -> int:
        """One turn of the receive loop for a caller-driven connection:
        0, or -1 when the link closed during the call."""
        rc = self._api.API_RunEvent(self.handle)
        if rc not in (0, -1):
            self._check(rc, "API_RunEvent")
        return rc

    def disconnect(self) -> None:
        """Closes the link; the close notice follows (``on_close``)."""
        if self._handle is not None:
            self._api.API_DisConnect(self._handle)

    def close(self) -> None:
        """Closes the link and frees the connection (joins its threads).
        Raises RuntimeError on a thread that ran this connection's callbacks,
        where the library would free nothing (call :meth:`disconnect` there)."""
        if self._handle is not None and threading.get_ident() in self._callback_threads:
            raise RuntimeError("close() on a callback thread of the connection; "
                               "use disconnect() there and close() elsewhere")
        handle, self._handle = self._handle, None
        if handle is not None:
            _free(handle)
            self._inbox.close()
            _live.discard(self)

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle is None:
            return
        if threading.get_ident() in self._callback_threads:
            # The last reference died inside a callback: the library cannot
            # free the connection on this thread, so another thread does it
            # once this callback has returned.
            self._handle = None
            _free_later(handle)
            return
        try:
            self.close()
        except Exception:
            pass


def close_all() -> None:
    """Frees every connection still open (the library does so before it stops)."""
    for conn in list(_live):
        conn.close()
    with _thunks_lock:
        pending = list(_deferred)
    for thread in pending:
        thread.join()
