"""The library's life cycle: load, initialise, stop."""
from __future__ import annotations

import atexit
import ctypes
import datetime as _dt
import os
import threading
from typing import Any, Optional

from . import _native
from .connection import Connection, close_all
from .package import Package, Value

_count_lock = threading.Lock()
_count = 0


class Library:
    """The loaded and initialised library, as a context manager::

        with neluftdapi.Library(log_dir="logs") as lib:
            ...

    Opening initialises the library (``API_Init``: log file in ``log_dir``,
    the one-second tick); closing frees every connection still open and stops
    it (``API_Stop``). The library is one per process: nested or repeated
    ``Library`` objects share it, and it stops when the last one closes. Open
    and close from one thread while no other call runs. ``path`` names the
    shared library (else ``$NELU_LIBRARY`` or the ordinary search).
    """

    def __init__(self, log_dir: str = ".", path: Optional[str] = None) -> None:
        self.log_dir = log_dir
        self.api = _native.load(path)
        self._open = False

    @property
    def path(self) -> Optional[str]:
        """Where the shared library was loaded from."""
        return _native.loaded_path()

    def open(self) -> "Library":
        global _count
        if self._open:
            return self
        os.makedirs(self.log_dir, exist_ok=True)
        with _count_lock:
            if self.api.API_Init(os.fsencode(self.log_dir)) != 1:
                raise OSError(f"API_Init failed: cannot open a log in {self.log_dir!r}")
            _count += 1
        self._open = True
        return self

    def close(self) -> None:
        global _count
        if not self._open:
            return
        self._open = False
        with _count_lock:
            _count -= 1
            last = _count == 0
        if last:
            close_all()
            self.api.API_Stop()

    def __enter__(self) -> "Library":
        return self.open()

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def version(self) -> str:
        """The loaded library's version text (as ``__version__`` for a matching build)."""
        buf = ctypes.create_string_buffer(16)
        size = ctypes.c_uint(len(buf))
        self.api.API_GetVersion(buf, ctypes.byref(size))
        return buf.value.decode()

    def now(self) -> _dt.datetime:
        """The library's clock (local time, microseconds)."""
        r = _native.DateTime()
        if self.api.API_Now(ctypes.byref(r)) != 0:
            raise OSError("API_Now failed")
        return _dt.datetime(r.year, r.month, r.day, r.hour, r.minute, r.second, r.microsecond)

    def package(self, pid: Optional[int] = None,
                fields: Optional[dict[int, Value]] = None, *, cut: bool = False) -> Package:
        """A new package of your own (see :class:`Package`)."""
        return Package(pid, fields, cut=cut)

    def connection(self, **options: Any) -> Connection:
        """A new connection (see :class:`Connection` for the options)."""
        return Connection(**options)


@atexit.register
def _stop_at_exit() -> None:
    # Receive threads must not call into an interpreter that is going away.
    if _native._lib is not None:
        close_all()
