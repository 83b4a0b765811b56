"""A thread-safe queue of received packages with a blocking and an asyncio side."""
from __future__ import annotations

import asyncio
import collections
import ctypes
import math
import struct
import threading
import time
from typing import Any, Callable, Generic, Optional, TypeVar

T = TypeVar("T")
_U32 = struct.Struct("<I")


class Closed(Exception):
    """The inbox is closed and empty."""


class Empty(Exception):
    """Nothing arrived within the time-out."""


class Inbox(Generic[T]):
    """Filled by library threads (``put``), drained by one or more readers
    (``get`` blocking, ``aget`` in an event loop). ``close`` ends the readers
    once what was put before is read; ``reopen`` starts again. ``limit``
    bounds what it holds (None: no bound)."""

    def __init__(self, limit: Optional[int] = None) -> None:
        self._items: collections.deque[T] = collections.deque()
        lock = threading.RLock()
        self._cond = threading.Condition(lock)  # something to read
        self._room = threading.Condition(lock)  # room to put
        self._closed = False
        # Threads blocked in get and in put: a wake-up only when one waits.
        self._getters = 0
        self._putters = 0
        self._waiters: list[tuple[asyncio.AbstractEventLoop, asyncio.Future[Any]]] = []
        self.limit = limit

    def _full(self) -> bool:
        return self.limit is not None and len(self._items) >= self.limit

    def put(self, item: T, wait: float = 0.0) -> bool:
        """Adds an item; when the inbox is full, waits up to ``wait`` seconds
        for a reader to make room. False: still full, the item was not added."""
        with self._cond:
            if self._full() and wait > 0:
                deadline = time.monotonic() + wait
                while self._full():
                    remaining = deadline - time.monotonic()
                    if remaining <= 0:
                        break
                    self._putters += 1
                    try:
                        self._room.wait(remaining)
                    finally:
                        self._putters -= 1
            if self._full():
                return False
            self._items.append(item)
            if self._getters:
                self._cond.notify()
            if not self._waiters:
                return True
            waiters = list(self._waiters)
        self._wake(waiters)
        return True

    def close(self) -> None:
        with self._cond:
            self._closed = True
            self._cond.notify_all()
            self._room.notify_all()
            waiters = list(self._waiters)
        self._wake(waiters)

    def reopen(self) -> None:
        with self._cond:
            self._closed = False

    def __len__(self) -> int:
        with self._cond:
            return len(self._items)

    @staticmethod
    def _wake(waiters: list[tuple[asyncio.AbstractEventLoop, asyncio.Future[Any]]]) -> None:
        for loop, fut in waiters:
            try:
                loop.call_soon_threadsafe(_settle, fut)
            except RuntimeError:  # the loop is closed
                pass

    def _take(self) -> tuple[bool, Optional[T]]:
        if self._items:
            if self._putters:
                self._room.notify()
            return True, self._items.popleft()
        if self._closed:
            raise Closed()
        return False, None

    def get(self, timeout: Optional[float] = None) -> T:
        """The next item; raises Empty after ``timeout`` seconds (None waits
        for ever) and Closed once the inbox is closed and empty."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._cond:
            while True:
                ok, item = self._take()
                if ok:
                    return item  # type: ignore[return-value]
                remaining = None if deadline is None else deadline - time.monotonic()
                if remaining is not None and remaining <= 0:
                    raise Empty()
                self._getters += 1
                try:
                    self._cond.wait(remaining)
                finally:
                    self._getters -= 1

    async def aget(self, timeout: Optional[float] = None) -> T:
        """As :meth:`get`, awaiting in the running event loop."""
        loop = asyncio.get_running_loop()
        deadline = None if timeout is None else loop.time() + timeout
        while True:
            with self._cond:
                ok, item = self._take()
                if ok:
                    return item  # type: ignore[return-value]
                fut: asyncio.Future[Any] = loop.create_future()
                entry = (loop, fut)
                self._waiters.append(entry)
            try:
                remaining = None if deadline is None else deadline - loop.time()
                if remaining is not None and remaining <= 0:
                    raise Empty()
                try:
                    await asyncio.wait_for(fut, remaining)
                except asyncio.TimeoutError:
                    raise Empty() from None
            finally:
                with self._cond:
                    self._waiters.remove(entry)


def _settle(fut: asyncio.Future[Any]) -> None:
    if not fut.done():
        fut.set_result(None)


class NativeInbox(Generic[T]):
    """The same queue kept by the library (nelu_inbox_*): the receive
    callback stores each package there on the library's thread, without the
    interpreter, and readers take what has come in one call. ``make`` turns
    one package's field list form into an item. ``limit`` and ``wait`` as
    for :class:`Inbox`; a package that finds no room is dropped and counted
    there (:meth:`dropped`)."""

    _BATCH = 1 << 16

    def __init__(self, api: Any, limit: Optional[int], wait: float,
                 make: Callable[[bytes], T]) -> None:
        self._api = api
        self._limit = limit
        self._wait = wait
        ptr = api.nelu_inbox_create(limit or 0, _ms(wait))
        if not ptr:
            raise MemoryError("no inbox")
        self.ptr: int = ptr
        self._make = make
        self._items: collections.deque[T] = collections.deque()
        self._consumed = 0  # items read since the last take, reported with the next
        self._lock = threading.Lock()  # one taker at a time keeps the order
        self.after_fill: Optional[Callable[[], None]] = None  # after each take
        self._resize(self._BATCH)

    def _resize(self, size: int) -> None:
        self._buf = bytearray(size)
        self._view = (ctypes.c_char * size).from_buffer(self._buf)

    def __del__(self) -> None:
        ptr, self.ptr = getattr(self, "ptr", 0), 0
        if ptr:
            self._api.nelu_inbox_free(ptr)

    @property
    def limit(self) -> Optional[int]:
        return self._limit

    @limit.setter
    def limit(self, limit: Optional[int]) -> None:
        self._limit = limit
        self._api.nelu_inbox_set(self.ptr, limit or 0, _ms(self._wait))

    @property
    def wait(self) -> float:
        return self._wait

    @wait.setter
    def wait(self, wait: float) -> None:
        self._wait = wait
        self._api.nelu_inbox_set(self.ptr, self._limit or 0, _ms(wait))

    def dropped(self) -> tuple[int, int]:
        """Packages dropped so far and the PID of the last of them."""
        pid = ctypes.c_int()
        return self._api.nelu_inbox_dropped(self.ptr, ctypes.byref(pid)), pid.value

    def close(self) -> None:
        self._api.nelu_inbox_close(self.ptr)

    def reopen(self) -> None:
        self._api.nelu_inbox_reopen(self.ptr)

    def __len__(self) -> int:
        # Without the lock, which a reader holds while it waits.
        return max(0, self._api.nelu_inbox_count(self.ptr) - self._consumed)

    def _fill(self, timeout: Optional[float]) -> None:
        """Takes what has come (waiting up to ``timeout``); with the lock held."""
        consumed, self._consumed = self._consumed, 0
        ms = -1 if timeout is None else max(0, math.ceil(timeout * 1000))
        n = self._api.nelu_inbox_take(self.ptr, self._view, len(self._buf), ms, consumed)
        while n > len(self._buf):
            self._resize(n)
            n = self._api.nelu_inbox_take(self.ptr, self._view, len(self._buf), 0, 0)
        if n < 0:
            raise Closed()
        if n:
            # One copy of the batch; each package is then one slice of it.
            blob = bytes(memoryview(self._buf)[:n])
            make, append, unpack, at = self._make, self._items.append, _U32.unpack_from, 0
            while at < n:
                end = at + 4 + unpack(blob, at)[0]
                append(make(blob[at + 4:end]))
                at = end
        if self.after_fill is not None:
            self.after_fill()

    def get(self, timeout: Optional[float] = None) -> T:
        lock = self._lock
        if lock.acquire(False):  # the common case: a package already taken
            if self._items:
                self._consumed += 1
                item = self._items.popleft()
                lock.release()
                return item
            lock.release()
        deadline = None if timeout is None else time.monotonic() + timeout
        if not lock.acquire(timeout=-1 if timeout is None else max(0.0, timeout)):
            raise Empty()
        try:
            while not self._items:
                remaining = None if deadline is None else deadline - time.monotonic()
                if remaining is not None and remaining < 0:
                    raise Empty()
                self._fill(remaining)
                if not self._items and remaining is not None and remaining <= 0:
                    raise Empty()
            self._consumed += 1
            return self._items.popleft()
        finally:
            lock.release()

    def take(self, timeout: Optional[float] = None) -> list[T]:
        """Every item there is, waiting up to ``timeout`` for the first
        (one wait for the batch); [] when none came or the inbox is closed
        and empty."""
        deadline = None if timeout is None else time.monotonic() + timeout
        if not self._lock.acquire(timeout=-1 if timeout is None else max(0.0, timeout)):
            return []
        try:
            if not self._items:
                remaining = None if deadline is None else max(0.0, deadline - time.monotonic())
                try:
                    self._fill(remaining)
                except Closed:
                    return []
            items = list(self._items)
            self._items.clear()
            self._consumed += len(items)
            return items
        finally:
            self._lock.release()

    def _wait_for_items(self, timeout: float) -> None:
        if self._lock.acquire(timeout=timeout):
            try:
                if not self._items:
                    self._fill(timeout)
            finally:
                self._lock.release()

    async def aget(self, timeout: Optional[float] = None) -> T:
        """As :meth:`get`; the waiting is done by a worker thread, a tenth of
        a second at a time, what it takes staying queued if the await ends."""
        loop = asyncio.get_running_loop()
        deadline = None if timeout is None else loop.time() + timeout
        while True:
            try:
                return self.get(0)
            except Empty:
                pass
            remaining = None if deadline is None else deadline - loop.time()
            if remaining is not None and remaining <= 0:
                raise Empty()
            await loop.run_in_executor(None, self._wait_for_items,
                                       0.1 if remaining is None else min(remaining, 0.1))


def _ms(seconds: float) -> int:
    return 0 if seconds <= 0 else max(1, math.ceil(seconds * 1000))
