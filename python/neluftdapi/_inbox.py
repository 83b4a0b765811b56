"""A thread-safe queue of received packages with a blocking and an asyncio side."""
from __future__ import annotations

import asyncio
import collections
import threading
import time
from typing import Any, Generic, Optional, TypeVar

T = TypeVar("T")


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
