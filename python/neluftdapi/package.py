"""Message packages: a PID and typed fields keyed by 16-bit field ids.

A :class:`Package` owns one library package (``API_AllocPackage``) and frees
it when closed, when used as a context manager, or when garbage-collected.
It behaves like a mutable mapping of field id to value; the value's Python
type picks the setter, checked against the library's field dictionary:

=====================  ==============================================
value                  stored as
=====================  ==============================================
``int``                int (64-bit int on the dictionary's 64-bit
                       fields and beyond the 32-bit range)
``float``              double, precision = the decimals of ``repr``
``str`` / ``bytes``    string (UTF-8); one character on a char/int
                       field of the dictionary stores a char
``datetime.datetime``  date-time; ``date`` a date, ``time`` a time
=====================  ==============================================

``set_char``, ``set_int``, ``set_int64``, ``set_double`` (with a precision),
``set_string`` and ``set_datetime`` choose the type explicitly.

A text longer than the record member that carries the field in a request of
the package's PID (the catalogue's ``text`` members: 144 holds 20 bytes in an
order) raises ValueError and stores nothing, in a package of a fixed-layout
PID as in any other; the library would cut it when it writes the record.
``set_string(fid, text, cut=True)``, or ``Package(..., cut=True)`` for every
text of a package, asks for the cut.

Reading gives the stored type: char as a one-character ``str``, int and int64
as ``int``, string as ``str`` (``get_bytes`` for the raw bytes), double as
``float``, date-time as ``datetime.datetime`` / ``date`` / ``time`` (or a
:class:`RawDateTime` when the record is no valid calendar value).

Threads: a package must not be used by two threads at once (the library's
packages are not locked). Packages the receive thread hands over are copies
that belong to whoever receives them.

Memory: each Package holds one library package of about 13 KB whatever its
fields; to keep many received packages, keep ``dict(pkg)`` (a few hundred
bytes) and close the package.
"""
from __future__ import annotations

import ctypes
import datetime as _dt
import decimal
import enum
import functools
from collections.abc import Iterator, Mapping, MutableMapping
from typing import Any, NamedTuple, Optional, Union

from . import _native
from . import catalog as _catalog
from .errors import FieldError

NO_PID = 0xFFFFF
"""The PID of a package with no PID set."""

DICTIONARY_SIZE = 265
"""Field ids below this have a type fixed by the library's field dictionary."""


class FieldType(enum.IntEnum):
    """Type codes of stored fields (``API_GetFieldType``)."""

    NONE = 0
    CHAR = 1
    INT = 2
    STRING = 3
    DOUBLE = 4
    DATETIME = 5
    INT64 = 6


class FieldKind(enum.Enum):
    """What the library's field dictionary accepts for a field id.

    The library's setters tell the kinds apart (``INTEGER`` covers the
    dictionary's char, int and 64-bit int entries, which accept the same
    setters); it is read from the loaded library, not from a copy.
    """

    ANY = "any"
    INTEGER = "integer"
    STRING = "string"
    DOUBLE = "double"
    DATETIME = "datetime"


class RawDateTime(NamedTuple):
    """A date-time record that is no valid date, time or both."""

    year: int
    month: int
    day: int
    hour: int
    minute: int
    second: int
    microsecond: int


Value = Union[str, int, float, bytes, _dt.datetime, _dt.date, _dt.time, RawDateTime]

_kinds: Optional[list[FieldKind]] = None


def _api() -> ctypes.CDLL:
    return _native.load()


def _probe_kinds(api: ctypes.CDLL) -> list[FieldKind]:
    # The dictionary check comes before the null-handle check in every
    # setter: -1 means refused, -99 accepted (and nothing touched).
    dt = _native.DateTime()
    kinds = []
    for fid in range(DICTIONARY_SIZE):
        string = api.API_SFString(None, fid, b"x", 1) != -1
        double = api.API_SFDouble(None, fid, 0.0, 1) != -1
        if string and double:
            kinds.append(FieldKind.ANY)
        elif string:
            kinds.append(FieldKind.STRING)
        elif api.API_SFDateTime(None, fid, ctypes.byref(dt)) != -1:
            kinds.append(FieldKind.DATETIME)
        elif double:
            kinds.append(FieldKind.DOUBLE)
        else:
            kinds.append(FieldKind.INTEGER)
    return kinds


def field_kind(fid: int) -> FieldKind:
    """The kind of value the field dictionary accepts for ``fid``."""
    global _kinds
    _check_fid(fid)
    if fid >= DICTIONARY_SIZE:
        return FieldKind.ANY
    if _kinds is None:
        _kinds = _probe_kinds(_api())
    return _kinds[fid]


def _check_fid(fid: int) -> None:
    if not isinstance(fid, int) or isinstance(fid, bool):
        raise TypeError(f"a field id is an int, not {type(fid).__name__}")
    if not 0 <= fid <= 0xFFFF:
        raise ValueError(f"field id {fid} is outside 0..65535")


def _precision(v: float) -> int:
    """Decimals a float is written with, clamped to the library's 1..15."""
    exponent = decimal.Decimal(repr(v)).as_tuple().exponent
    if not isinstance(exponent, int):  # nan, inf
        return 1
    return min(15, max(1, -exponent))


def _to_record(value: Union[_dt.datetime, _dt.date, _dt.time, RawDateTime]) -> _native.DateTime:
    if isinstance(value, RawDateTime):
        return _native.DateTime(*value)
    if isinstance(value, _dt.datetime):
        return _native.DateTime(value.year, value.month, value.day, value.hour, value.minute,
                                value.second, value.microsecond)
    if isinstance(value, _dt.date):
        return _native.DateTime(value.year, value.month, value.day, 0, 0, 0, 0)
    if isinstance(value, _dt.time):
        return _native.DateTime(0, 0, 0, value.hour, value.minute, value.second,
                                value.microsecond)
    raise TypeError(f"not a date-time: {value!r}")


def _from_record(r: _native.DateTime) -> Union[_dt.datetime, _dt.date, _dt.time, RawDateTime]:
    raw = RawDateTime(r.year, r.month, r.day, r.hour, r.minute, r.second, r.microsecond)
    has_date = bool(r.year or r.month or r.day)
    has_time = bool(r.hour or r.minute or r.second)
    try:
        if has_date and not has_time and not r.microsecond:
            return _dt.date(r.year, r.month, r.day)
        if has_date:
            return _dt.datetime(r.year, r.month, r.day, r.hour, r.minute, r.second,
                                r.microsecond)
        return _dt.time(r.hour, r.minute, r.second, r.microsecond)
    except ValueError:
        return raw


@functools.lru_cache(maxsize=None)
def _text_width(pid: int, fid: int) -> Optional[int]:
    """The width of the text member carrying ``fid`` in a request of ``pid``."""
    if pid == NO_PID or pid >= _catalog.RECEIVED_PID_BASE:
        return None
    member = _catalog.members(pid).get(fid)
    if member is None or member["encoding"] not in ("text", "text_whole"):
        return None
    return int(member["width"])


def _signed64(v: int) -> int:
    return v - (1 << 64) if v >= 1 << 63 else v


class Package(MutableMapping[int, Value]):
    """One message package, owned by this object.

    ``Package(pid, {fid: value, ...})``; needs an initialised
    :class:`~neluftdapi.Library`. Not thread-safe: one thread at a time.
    """

    __slots__ = ("_handle", "_cut", "__weakref__")

    def __init__(self, pid: Optional[int] = None,
                 fields: Optional[Mapping[int, Value]] = None, *, cut: bool = False) -> None:
        api = _api()
        handle = api.API_AllocPackage()
        if not handle:
            raise RuntimeError("no package: the library is not initialised (use neluftdapi.Library)")
        self._handle: Optional[int] = handle
        self._cut = cut
        if pid is not None:
            self.pid = pid
        if fields:
            for fid, value in fields.items():
                self[fid] = value

    @classmethod
    def _copy_of(cls, handle: int) -> "Package":
        """An owned copy of a package the library lends (PID and fields)."""
        api = _api()
        pkg = cls(cut=True)  # holds what the library holds
        pid = api.API_GetPID(handle)
        if api.API_Copy(pkg._handle, handle) != 0 and pid != NO_PID:
            api.API_SetPID(pkg._handle, pid)  # an empty source copies nothing
        return pkg

    # -- ownership -----------------------------------------------------------

    @property
    def handle(self) -> int:
        """The ``MsgPackage*`` as an int, for calls of your own; owned by this object."""
        if self._handle is None:
            raise ValueError("the package is closed")
        return self._handle

    def close(self) -> None:
        """Frees the library package; the object is unusable afterwards."""
        handle, self._handle = self._handle, None
        if handle is not None and _native._lib is not None:
            _native._lib.API_FreePackage(handle)

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # interpreter shutdown
            pass

    def __enter__(self) -> "Package":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def copy(self) -> "Package":
        """A new package with the same PID and fields."""
        twin = Package._copy_of(self.handle)
        twin._cut = self._cut
        return twin

    # -- identity --------------------------------------------------------------

    @property
    def pid(self) -> int:
        """The package id; ``NO_PID`` when none is set."""
        return _api().API_GetPID(self.handle)

    @pid.setter
    def pid(self, value: int) -> None:
        if not 0 <= value <= 0x7FFFFFFF:
            raise ValueError(f"PID {value} is out of range")
        _api().API_SetPID(self.handle, value)

    @property
    def tid(self) -> Optional[int]:
        """For a received package (PID 0x10000 + TID) its TID, else None."""
        pid = self.pid
        return pid - 0x10000 if pid != NO_PID and pid & 0x10000 else None

    # -- mapping ---------------------------------------------------------------

    def field_type(self, fid: int) -> FieldType:
        """The stored type of a field (``FieldType.NONE`` when absent)."""
        _check_fid(fid)
        return FieldType(_api().API_GetFieldType(self.handle, fid))

    def __contains__(self, fid: object) -> bool:
        if not isinstance(fid, int) or isinstance(fid, bool) or not 0 <= fid <= 0xFFFF:
            return False
        return not _api().API_FieldIsNull(self.handle, fid)

    def __getitem__(self, fid: int) -> Value:
        kind = self.field_type(fid)
        api = _api()
        h = self.handle
        if kind == FieldType.NONE:
            raise KeyError(fid)
        if kind == FieldType.CHAR:
            return api.API_GFChar(h, fid, b" ").decode("latin-1")
        if kind in (FieldType.INT, FieldType.INT64):
            return _signed64(api.API_GFULong(h, fid, 0))
        if kind == FieldType.DOUBLE:
            return api.API_GFDouble(h, fid, 0.0)
        if kind == FieldType.DATETIME:
            record = _native.DateTime()
            api.API_GFDateTime(h, fid, ctypes.byref(record))
            return _from_record(record)
        return self.get_bytes(fid).decode("utf-8", "surrogateescape")

    def char(self, fid: int) -> str:
        """A one-byte character member (the catalogue's ``char`` encoding,
        such as field 74) as a one-character string, also where the package
        holds the character's code as an int, as received packages do
        (``pkg[74] == 48``, ``pkg.char(74) == "0"``). KeyError when absent;
        ValueError for a value that is no byte."""
        kind = self.field_type(fid)
        if kind == FieldType.NONE:
            raise KeyError(fid)
        if kind == FieldType.CHAR:
            return _api().API_GFChar(self.handle, fid, b" ").decode("latin-1")
        if kind in (FieldType.INT, FieldType.INT64):
            code = self[fid]
            if isinstance(code, int) and 0 <= code <= 0xFF:
                return chr(code)
            raise ValueError(f"field {fid} holds {code!r}, which is no character code")
        text = self.get_bytes(fid)
        if len(text) != 1:
            raise ValueError(f"field {fid} holds {text!r}, not one character")
        return text.decode("latin-1")

    def get_bytes(self, fid: int) -> bytes:
        """The field's text form as bytes: a string's stored bytes, else the
        library's text of the value (``b""`` when absent)."""
        _check_fid(fid)
        api = _api()
        size = 256
        while True:
            buf = ctypes.create_string_buffer(size)
            n = api.API_GFString(self.handle, fid, buf, size)
            if n <= size:
                raw = buf.raw[:n]
                if api.API_GetFieldType(self.handle, fid) != FieldType.STRING:
                    raw = raw.rstrip(b"\0")  # the text form counts its NUL
                return raw
            size = n

    def text(self, fid: int) -> str:
        """The library's text form of any field ("" when absent)."""
        return self.get_bytes(fid).decode("utf-8", "backslashreplace")

    def __setitem__(self, fid: int, value: Value) -> None:
        kind = field_kind(fid)
        if isinstance(value, bool):
            raise TypeError("a bool is no field value; use an int or a character")
        if isinstance(value, int):
            if kind in (FieldKind.STRING, FieldKind.DATETIME):
                raise FieldError(-1, "API_SFInt", fid)
            if -(1 << 31) <= value < (1 << 31) and _catalog.dictionary_type(fid) != "int64":
                self.set_int(fid, value)
            else:
                self.set_int64(fid, value)
        elif isinstance(value, float):
            self.set_double(fid, value)
        elif isinstance(value, (str, bytes)):
            data = value.encode("utf-8", "surrogateescape") if isinstance(value, str) else value
            if kind == FieldKind.INTEGER and len(data) == 1:
                self.set_char(fid, data)
            else:
                self.set_string(fid, data)
        elif isinstance(value, (_dt.datetime, _dt.date, _dt.time, RawDateTime)):
            self.set_datetime(fid, value)
        else:
            raise TypeError(f"no field value: {type(value).__name__}")

    def __delitem__(self, fid: int) -> None:
        if fid not in self:
            raise KeyError(fid)
        _api().API_ClearField(self.handle, fid)

    def __iter__(self) -> Iterator[int]:
        api = _api()
        h = self.handle
        ids = []
        fid = api.API_FirstField(h)
        while fid >= 0:
            ids.append(fid)
            fid = api.API_NextField(h)
        return iter(ids)

    def __len__(self) -> int:
        return sum(1 for _ in self)

    def clear(self) -> None:
        """Removes every field; the PID stays."""
        _api().API_ClearAll(self.handle)

    def __repr__(self) -> str:
        if self._handle is None:
            return "Package(<closed>)"
        return f"Package(pid={self.pid:#x}, {dict(self)!r})"

    # -- explicit setters ------------------------------------------------------

    @staticmethod
    def _result(rc: int, call: str, fid: int) -> None:
        if rc != 0:
            raise FieldError(rc, call, fid)

    def set_char(self, fid: int, value: Union[str, bytes, int]) -> None:
        """Stores one character (type char)."""
        _check_fid(fid)
        if isinstance(value, str):
            value = value.encode("latin-1")
        if isinstance(value, int):
            value = bytes([value & 0xFF])
        if len(value) != 1:
            raise ValueError(f"a char field takes one character, not {value!r}")
        self._result(_api().API_SFChar(self.handle, fid, value), "API_SFChar", fid)

    def set_int(self, fid: int, value: int) -> None:
        """Stores a 32-bit integer (type int)."""
        _check_fid(fid)
        if not -(1 << 31) <= value < (1 << 31):
            raise OverflowError(f"{value} does not fit 32 bits; use set_int64")
        self._result(_api().API_SFInt(self.handle, fid, value), "API_SFInt", fid)

    def set_int64(self, fid: int, value: int) -> None:
        """Stores a 64-bit integer (type int64)."""
        _check_fid(fid)
        if not -(1 << 63) <= value < (1 << 64):
            raise OverflowError(f"{value} does not fit 64 bits")
        self._result(_api().API_SFULong(self.handle, fid, value & ((1 << 64) - 1)),
                     "API_SFULong", fid)

    def set_double(self, fid: int, value: float, precision: Optional[int] = None) -> None:
        """Stores a double with a display precision of 1..15 decimals (by
        default the decimals the value is written with)."""
        _check_fid(fid)
        value = float(value)
        prec = _precision(value) if precision is None else precision
        self._result(_api().API_SFDouble(self.handle, fid, value, prec), "API_SFDouble", fid)

    def set_string(self, fid: int, value: Union[str, bytes], *,
                   cut: Optional[bool] = None) -> None:
        """Stores a string (UTF-8 for ``str``), at most 65534 bytes. An empty
        string on an absent field stores nothing and raises FieldError(-2).
        A text longer than its record member raises ValueError unless
        ``cut`` (by default the package's own ``cut``) is true."""
        _check_fid(fid)
        data = value.encode("utf-8", "surrogateescape") if isinstance(value, str) else bytes(value)
        if len(data) > 65534:
            raise ValueError(f"a string field holds at most 65534 bytes, not {len(data)}")
        if not (self._cut if cut is None else cut):
            pid = self.pid
            width = _text_width(pid, fid)
            if width is not None and len(data) > width:
                raise ValueError(f"field {fid} holds at most {width} bytes in a package of PID "
                                 f"{pid:#x}, not {len(data)}; set_string(..., cut=True) cuts it")
        self._result(_api().API_SFString(self.handle, fid, data, len(data)), "API_SFString", fid)

    def set_datetime(self, fid: int,
                     value: Union[_dt.datetime, _dt.date, _dt.time, RawDateTime]) -> None:
        """Stores a date-time. A value before 1970 (a time of day included) is
        stored as given, as the library does."""
        _check_fid(fid)
        record = _to_record(value)
        rc = _api().API_SFDateTime(self.handle, fid, ctypes.byref(record))
        if rc != -2:
            self._result(rc, "API_SFDateTime", fid)

    def to_json(self) -> dict[str, Any]:
        """PID and fields as JSON-ready values (date-times as ISO text)."""
        fields: dict[str, Any] = {}
        for fid in self:
            value: Any = self[fid]
            if isinstance(value, (_dt.datetime, _dt.date, _dt.time)):
                value = value.isoformat()
            elif isinstance(value, RawDateTime):
                value = list(value)
            elif isinstance(value, str) and self.field_type(fid) == FieldType.STRING:
                value = self.text(fid)  # undecodable bytes as \x escapes
            fields[str(fid)] = value
        return {"pid": self.pid, "fields": fields}
