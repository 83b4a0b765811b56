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

Memory: a Package made in Python holds one library package of about 13 KB
whatever its fields; to keep many, keep ``dict(pkg)`` (a few hundred bytes)
and close the package. A received package (and its :meth:`Package.copy`)
holds only its fields' bytes, read when a field is read; it takes a library
package of its own when it is changed or its :attr:`Package.handle` is used.
"""
from __future__ import annotations

import ctypes
import datetime as _dt
import decimal
import enum
import functools
import math
import struct
import threading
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
    text = repr(v)
    point = text.find(".")
    if point >= 0 and "e" not in text:  # the common form, as Decimal would count it
        return min(15, max(1, len(text) - point - 1))
    exponent = decimal.Decimal(text).as_tuple().exponent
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


# The field list form (nelu_package_fields) and the entries of
# nelu_package_set_fields; values are encoded alike in both.
_I32 = struct.Struct("<i")
_U32 = struct.Struct("<I")
_U16 = struct.Struct("<H")
_I64 = struct.Struct("<q")
_F64 = struct.Struct("<d")
_RECORD = struct.Struct("<HBBBBBI")
_VALUE_SIZE = {FieldType.CHAR: 1, FieldType.INT: 8, FieldType.INT64: 8, FieldType.DOUBLE: 9,
               FieldType.DATETIME: 11}
_ENTRY_CHAR = struct.Struct("<HBc")
_ENTRY_INT = struct.Struct("<HBq")
_ENTRY_INT64 = struct.Struct("<HBQ")
_ENTRY_DOUBLE = struct.Struct("<HBdB")
_ENTRY_STRING = struct.Struct("<HBH")
_ENTRY_DATETIME = struct.Struct("<HBHBBBBBI")
_SETTER = {FieldType.CHAR: "API_SFChar", FieldType.INT: "API_SFInt",
           FieldType.INT64: "API_SFULong", FieldType.DOUBLE: "API_SFDouble",
           FieldType.STRING: "API_SFString", FieldType.DATETIME: "API_SFDateTime"}
_INT32_MIN, _INT32_END = -(1 << 31), 1 << 31
# Field id -> (its kind, whether the dictionary makes it a 64-bit int), once seen.
_fid_info: dict[int, tuple["FieldKind", bool]] = {}


def _record_of(value: Union[_dt.datetime, _dt.date, _dt.time, RawDateTime]) -> tuple[int, ...]:
    r = _to_record(value)
    return (r.year, r.month, r.day, r.hour, r.minute, r.second, r.microsecond)


class _Scratch(threading.local):
    """A buffer per thread for reading packages in their field list form
    (the receive and market-data threads read at once)."""

    def __init__(self) -> None:
        self.resize(16384)
        self.stored = ctypes.c_int()
        self.stored_ref = ctypes.byref(self.stored)

    def resize(self, size: int) -> None:
        self.data = bytearray(size)
        self.view = (ctypes.c_char * size).from_buffer(self.data)


_scratch = _Scratch()


def _read_form(api: ctypes.CDLL, handle: int) -> bytes:
    """The fields of a library package as bytes (its field list form)."""
    scratch = _scratch
    while True:
        data = scratch.data
        n = api.nelu_package_fields(handle, scratch.view, len(data))
        if n < 0:
            raise ValueError("no package")
        if n <= len(data):
            return bytes(memoryview(data)[:n])
        scratch.resize(n)


class Package(MutableMapping[int, Value]):
    """One message package, owned by this object.

    ``Package(pid, {fid: value, ...})``; needs an initialised
    :class:`~neluftdapi.Library`. Not thread-safe: one thread at a time.
    """

    __slots__ = ("_handle", "_cut", "_form", "_index", "__weakref__")

    def __init__(self, pid: Optional[int] = None,
                 fields: Optional[Mapping[int, Value]] = None, *, cut: bool = False) -> None:
        api = _api()
        handle = api.API_AllocPackage()
        if not handle:
            raise RuntimeError("no package: the library is not initialised (use neluftdapi.Library)")
        self._handle: Optional[int] = handle
        self._cut = cut
        # A received package holds its field list form instead of a library
        # package until it is changed (see _materialise).
        self._form: Optional[bytes] = None
        self._index: Optional[dict[int, tuple[int, int]]] = None
        if pid is not None:
            self.pid = pid
        if fields:
            self._set_many(fields.items())

    @classmethod
    def _copy_of(cls, handle: int) -> "Package":
        """An owned copy of a package the library lends (PID and fields)."""
        return cls._of_form(_read_form(_api(), handle), True)

    @classmethod
    def _of_form(cls, form: bytes, cut: bool) -> "Package":
        pkg = cls.__new__(cls)
        pkg._handle = None
        pkg._cut = cut  # holds what the library holds
        pkg._form = form
        pkg._index = None
        return pkg

    def _fields(self) -> dict[int, tuple[int, int]]:
        """Field id -> (type, offset of the value) of the field list form."""
        index = self._index
        if index is None:
            form = self._form
            assert form is not None
            n = _U32.unpack_from(form, 4)[0]
            ids = struct.unpack_from(f"<{n}H", form, 8)
            types = form[8 + 2 * n:8 + 3 * n]
            offsets = struct.unpack_from(f"<{n}I", form, 8 + 3 * n)
            index = self._index = dict(zip(ids, zip(types, offsets)))
        return index

    def _locate(self, fid: int) -> Optional[tuple[int, int]]:
        """(type, offset of the value) of one field of the field list form,
        found among the ids without indexing them all (a received package is
        mostly read by a few members)."""
        index = self._index
        if index is not None:
            return index.get(fid)
        if fid.__class__ is not int or not 0 <= fid <= 0xFFFF:
            return None
        form = self._form
        assert form is not None
        n = _U32.unpack_from(form, 4)[0]
        end = 8 + 2 * n
        key = _U16.pack(fid)
        at = form.find(key, 8, end)
        while at >= 0 and (at - 8) & 1:  # the key across two ids
            at = form.find(key, at + 1, end)
        if at < 0:
            return None
        i = (at - 8) >> 1
        return form[end + i], _U32.unpack_from(form, end + n + 4 * i)[0]

    def _materialise(self) -> int:
        """Gives a received package a library package of its own, for a change
        or a caller's use of the handle."""
        form = self._form
        assert form is not None
        api = _api()
        handle = api.API_AllocPackage()
        if not handle:
            raise RuntimeError("no package: the library is not initialised (use neluftdapi.Library)")
        try:
            pid = _I32.unpack_from(form, 0)[0]
            if pid != NO_PID:
                api.API_SetPID(handle, pid)
            entries = []
            for fid, (kind, at) in self._fields().items():
                if kind == FieldType.STRING:
                    end = at + 2 + _U16.unpack_from(form, at)[0]
                elif kind in _VALUE_SIZE:
                    end = at + _VALUE_SIZE[kind]  # type: ignore[index]
                else:
                    continue  # a field without a value has nothing to store
                entries.append(struct.pack("<HB", fid, kind) + form[at:end])
            data = b"".join(entries)
            rc = api.nelu_package_set_fields(handle, data, len(data), _native.FIELDS_AS_HELD, None)
            if rc != 0:
                raise RuntimeError(f"a received package could not be rebuilt ({rc})")
        except BaseException:
            api.API_FreePackage(handle)
            raise
        self._handle, self._form, self._index = handle, None, None
        return handle

    # -- ownership -----------------------------------------------------------

    @property
    def handle(self) -> int:
        """The ``MsgPackage*`` as an int, for calls of your own; owned by this object."""
        handle = self._handle
        if handle is None:
            if self._form is None:
                raise ValueError("the package is closed")
            handle = self._materialise()
        return handle

    def close(self) -> None:
        """Frees the library package; the object is unusable afterwards."""
        self._form = self._index = None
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
        if self._form is not None:
            return Package._of_form(self._form, self._cut)
        twin = Package._copy_of(self.handle)
        twin._cut = self._cut
        return twin

    # -- identity --------------------------------------------------------------

    @property
    def pid(self) -> int:
        """The package id; ``NO_PID`` when none is set."""
        if self._form is not None:
            return _I32.unpack_from(self._form, 0)[0]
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
        if self._form is not None:
            entry = self._locate(fid)
            return FieldType(entry[0]) if entry is not None else FieldType.NONE
        return FieldType(_api().API_GetFieldType(self.handle, fid))

    def __contains__(self, fid: object) -> bool:
        if not isinstance(fid, int) or isinstance(fid, bool) or not 0 <= fid <= 0xFFFF:
            return False
        if self._form is not None:
            entry = self._locate(fid)
            return entry is not None and entry[0] != FieldType.NONE
        return not _api().API_FieldIsNull(self.handle, fid)

    def _form_value(self, fid: int) -> Value:
        entry = self._locate(fid)
        if entry is None:
            _check_fid(fid)
            raise KeyError(fid)
        return self._value_at(fid, *entry)

    def _value_at(self, fid: int, kind: int, at: int) -> Value:
        form = self._form
        assert form is not None
        if kind == FieldType.STRING:
            n = _U16.unpack_from(form, at)[0]
            return form[at + 2:at + 2 + n].decode("utf-8", "surrogateescape")
        if kind == FieldType.INT or kind == FieldType.INT64:
            return _I64.unpack_from(form, at)[0]
        if kind == FieldType.DOUBLE:
            return _F64.unpack_from(form, at)[0]
        if kind == FieldType.CHAR:
            return form[at:at + 1].decode("latin-1")
        if kind == FieldType.DATETIME:
            return _from_record(RawDateTime(*_RECORD.unpack_from(form, at)))  # type: ignore[arg-type]
        raise KeyError(fid)

    def get(self, fid: int, default: Any = None) -> Any:  # type: ignore[override]
        if self._form is not None:  # the mapping's get, without a KeyError on the way
            entry = self._locate(fid)
            if entry is None or entry[0] == FieldType.NONE:
                return default
            return self._value_at(fid, *entry)
        try:
            return self[fid]
        except KeyError:
            return default

    def __getitem__(self, fid: int) -> Value:
        if self._form is not None:
            return self._form_value(fid)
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
        form = self._form
        if form is not None:
            entry = self._locate(fid)
            if entry is None or entry[0] == FieldType.NONE:
                return b""
            if entry[0] == FieldType.STRING:
                at = entry[1]
                return form[at + 2:at + 2 + _U16.unpack_from(form, at)[0]]
            if entry[0] in (FieldType.INT, FieldType.INT64):
                return str(self._form_value(fid)).encode()
            if entry[0] == FieldType.DOUBLE:
                v = _F64.unpack_from(form, entry[1])[0]
                if math.isfinite(v):  # as the library's "%.*f", correctly rounded alike
                    return b"%.*f" % (form[entry[1] + 8], v)
            # Date-times and doubles that are no number: the library's own text form.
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
        self._set_many(((fid, value),))

    def update(self, other: Any = (), /, **kwds: Value) -> None:  # type: ignore[override]
        """Sets many fields in one call into the library (as ``pkg[fid] = v``
        for each, in order)."""
        if isinstance(other, Mapping):
            items: list[tuple[Any, Any]] = list(other.items())
        elif hasattr(other, "keys"):
            items = [(key, other[key]) for key in other.keys()]
        else:
            items = list(other)
        items.extend(kwds.items())
        self._set_many(items)

    def _entry(self, fid: int, value: Value, pid: list[int]) -> tuple[bytes, int]:
        """One entry of nelu_package_set_fields for ``self[fid] = value``, with
        the checks of the matching setter; ``pid`` caches the package's PID."""
        info = _fid_info.get(fid) if fid.__class__ is int else None
        if info is not None:  # the common values of a known id, checked as below
            kind, int64 = info
            cls = value.__class__
            if cls is str:
                data = value.encode("utf-8", "surrogateescape")  # type: ignore[union-attr]
                if kind is FieldKind.INTEGER and len(data) == 1:
                    return _ENTRY_CHAR.pack(fid, FieldType.CHAR, data), FieldType.CHAR
                return self._string_entry(fid, data, None, pid), FieldType.STRING
            if cls is float:
                prec = _precision(value)  # type: ignore[arg-type]
                return _ENTRY_DOUBLE.pack(fid, FieldType.DOUBLE, value, prec), FieldType.DOUBLE
            if (cls is int and not int64 and kind is not FieldKind.STRING
                    and kind is not FieldKind.DATETIME
                    and _INT32_MIN <= value < _INT32_END):  # type: ignore[operator]
                return _ENTRY_INT.pack(fid, FieldType.INT, value), FieldType.INT
        kind = field_kind(fid)
        if fid.__class__ is int and fid not in _fid_info:
            _fid_info[fid] = (kind, _catalog.dictionary_type(fid) == "int64")
        if isinstance(value, bool):
            raise TypeError("a bool is no field value; use an int or a character")
        if isinstance(value, int):
            if kind is FieldKind.STRING or kind is FieldKind.DATETIME:
                raise FieldError(-1, "API_SFInt", fid)
            if _INT32_MIN <= value < _INT32_END and _catalog.dictionary_type(fid) != "int64":
                return _ENTRY_INT.pack(fid, FieldType.INT, value), FieldType.INT
            if not -(1 << 63) <= value < (1 << 64):
                raise OverflowError(f"{value} does not fit 64 bits")
            return (_ENTRY_INT64.pack(fid, FieldType.INT64, value & ((1 << 64) - 1)),
                    FieldType.INT64)
        if isinstance(value, float):
            return (_ENTRY_DOUBLE.pack(fid, FieldType.DOUBLE, value, _precision(value)),
                    FieldType.DOUBLE)
        if isinstance(value, (str, bytes)):
            data = value.encode("utf-8", "surrogateescape") if isinstance(value, str) else value
            if kind is FieldKind.INTEGER and len(data) == 1:
                return _ENTRY_CHAR.pack(fid, FieldType.CHAR, data), FieldType.CHAR
            return self._string_entry(fid, data, None, pid), FieldType.STRING
        if isinstance(value, (_dt.datetime, _dt.date, _dt.time, RawDateTime)):
            return (_ENTRY_DATETIME.pack(fid, FieldType.DATETIME, *_record_of(value)),
                    FieldType.DATETIME)
        raise TypeError(f"no field value: {type(value).__name__}")

    def _string_entry(self, fid: int, data: bytes, cut: Optional[bool], pid: list[int]) -> bytes:
        if len(data) > 65534:
            raise ValueError(f"a string field holds at most 65534 bytes, not {len(data)}")
        if not (self._cut if cut is None else cut):
            if not pid:
                pid.append(self.pid)
            width = _text_width(pid[0], fid)
            if width is not None and len(data) > width:
                raise ValueError(f"field {fid} holds at most {width} bytes in a package of PID "
                                 f"{pid[0]:#x}, not {len(data)}; set_string(..., cut=True) cuts it")
        return _ENTRY_STRING.pack(fid, FieldType.STRING, len(data)) + data

    def _set_many(self, items: Any) -> None:
        """Sets fields in one library call. A value refused before the call
        (type, range, length) raises after the values before it are stored,
        as setting them one by one would."""
        handle = self.handle
        entries: list[bytes] = []
        setters: list[tuple[int, int]] = []
        pid: list[int] = []
        refused: Optional[BaseException] = None
        try:
            for fid, value in items:
                entry, kind = self._entry(fid, value, pid)
                entries.append(entry)
                setters.append((fid, kind))
        except Exception as exc:  # raised once the entries before it are stored
            refused = exc
        self._store(handle, entries, setters)
        if refused is not None:
            raise refused

    @staticmethod
    def _store(handle: int, entries: list[bytes], setters: list[tuple[int, int]]) -> None:
        api = _api()
        start = 0
        scratch = _scratch
        stored = scratch.stored
        while start < len(entries):
            data = b"".join(entries[start:]) if start else b"".join(entries)
            rc = api.nelu_package_set_fields(handle, data, len(data), 0, scratch.stored_ref)
            if rc == 0:
                return
            failed = start + stored.value
            if failed >= len(entries):
                raise FieldError(rc, "nelu_package_set_fields", -1)
            fid, kind = setters[failed]
            if kind == FieldType.DATETIME and rc == -2:
                start = failed + 1  # set_datetime passes over -2 too
                continue
            raise FieldError(rc, _SETTER[kind], fid)  # type: ignore[index]

    def _store_packed(self, entries: bytes) -> None:
        """Stores packed entries (as :func:`pack` makes them) in one call."""
        scratch = _scratch
        rc = _api().nelu_package_set_fields(self.handle, entries, len(entries), 0,
                                            scratch.stored_ref)
        if rc != 0:
            raise _field_error(rc, entries, scratch.stored.value)

    def __delitem__(self, fid: int) -> None:
        if fid not in self:
            raise KeyError(fid)
        _api().API_ClearField(self.handle, fid)

    def __iter__(self) -> Iterator[int]:
        if self._form is not None:
            return iter(list(self._fields()))
        api = _api()
        h = self.handle
        ids = []
        fid = api.API_FirstField(h)
        while fid >= 0:
            ids.append(fid)
            fid = api.API_NextField(h)
        return iter(ids)

    def __len__(self) -> int:
        if self._form is not None:
            return len(self._fields())
        return sum(1 for _ in self)

    def clear(self) -> None:
        """Removes every field; the PID stays."""
        _api().API_ClearAll(self.handle)

    def __repr__(self) -> str:
        if self._handle is None and self._form is None:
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


# -- packages packed for sending (nelu_send_batch) -------------------------------

_RECORD_HEAD = struct.Struct("<iI")  # a packed package: PID, size of its entries


class _Packer:
    """Packs values into entries with the checks of Package's setters,
    without a library package (the PID is given). The entries of the texts
    and numbers packed lately are kept by PID, field id and value: an order's
    members mostly repeat from one order to the next."""

    __slots__ = ("_cut", "_kept")

    KEEP = 4096  # entries kept per PID before they are all let go
    KEEP_PIDS = 64
    KEEP_TEXT = 64  # longer texts are packed each time

    def __init__(self, cut: bool) -> None:
        self._cut = cut
        self._kept: dict[int, dict[tuple[int, type, Any], bytes]] = {}

    _entry = Package._entry
    _string_entry = Package._string_entry

    def entries(self, pid: int, fields: Any) -> bytes:
        pids = [pid]
        entry = self._entry  # type: ignore[misc]
        kept = self._kept.get(pid)
        if kept is None:
            if len(self._kept) >= self.KEEP_PIDS:
                self._kept.clear()
            kept = self._kept[pid] = {}
        out: list[bytes] = []
        append = out.append
        items = fields.items() if isinstance(fields, Mapping) else fields
        for fid, value in items:
            cls = value.__class__
            # Only values whose equal ones pack alike: not 0.0 and -0.0, nor
            # date-times of other zones, nor NaN (never found again).
            if ((cls is str and len(value) <= self.KEEP_TEXT) or cls is int
                    or (cls is float and value and value == value)):
                key = (fid, cls, value)
                data = kept.get(key)
                if data is None:
                    data = entry(fid, value, pids)[0]
                    if len(kept) >= self.KEEP:
                        kept.clear()
                    kept[key] = data
                append(data)
            else:
                append(entry(fid, value, pids)[0])
        return b"".join(out)


_packers = (_Packer(False), _Packer(True))


def _check_pid(pid: int) -> int:
    if not 0 <= pid <= 0x7FFFFFFF:
        raise ValueError(f"PID {pid} is out of range")
    return pid


def pack(pid: int, fields: Mapping[int, Value], *, cut: bool = False) -> bytes:
    """One package of PID ``pid`` with ``fields`` in the packed form that
    :meth:`Connection.send_batch <neluftdapi.Connection.send_batch>` sends,
    each value checked as ``Package(pid, fields, cut=cut)`` checks it."""
    body = _packers[cut].entries(_check_pid(pid), fields)
    return _RECORD_HEAD.pack(pid, len(body)) + body


def _slot(packer: _Packer, pid: int, fid: int) -> Any:
    """The packer of one varying member: value -> its entry, with the
    setters' checks (the common value classes without the general path)."""
    _check_fid(fid)
    pids = [pid]
    entry = packer._entry  # type: ignore[misc]

    def general(value: Value) -> bytes:
        return entry(fid, value, pids)[0]

    kind = field_kind(fid)
    int64 = _catalog.dictionary_type(fid) == "int64"
    width = None if packer._cut else _text_width(pid, fid)
    string_head = _ENTRY_STRING.pack(fid, FieldType.STRING, 0)[:3]
    limit = min(65534, width) if width is not None else 65534

    if kind is FieldKind.STRING or kind is FieldKind.ANY:
        def text(value: Value, U16: Any = _U16.pack) -> bytes:
            if value.__class__ is str:
                data = value.encode("utf-8", "surrogateescape")  # type: ignore[union-attr]
                if len(data) <= limit:
                    return string_head + U16(len(data)) + data
            return general(value)  # the error, or another class
        return text
    if kind is FieldKind.DOUBLE:
        def double(value: Value, pack: Any = _ENTRY_DOUBLE.pack) -> bytes:
            if value.__class__ is float:
                return pack(fid, FieldType.DOUBLE, value, _precision(value))  # type: ignore[arg-type]
            return general(value)
        return double
    if kind is FieldKind.INTEGER and not int64:
        def integer(value: Value, pack: Any = _ENTRY_INT.pack) -> bytes:
            if value.__class__ is int and _INT32_MIN <= value < _INT32_END:  # type: ignore[operator]
                return pack(fid, FieldType.INT, value)
            return general(value)
        return integer
    return general


class Template:
    """A package packed once, sent many times with a few members changed.

    ``Template(pid, {fid: value, ...}, vary=(fid, ...))``: the fixed members
    are checked and packed here, once; :meth:`pack` (and
    :meth:`Connection.send <neluftdapi.Connection.send>` /
    :meth:`~neluftdapi.Connection.send_batch` with a template) takes the
    values of the ``vary`` members in that order, checked as the setters
    check them (a text longer than its record member raises ValueError unless
    ``cut``), and gives the package in the packed form, without a library
    package or a call into the library. A ``vary`` member also in ``fields``
    takes the varying value. The template holds no library resources and may
    be used by many threads at once.
    """

    __slots__ = ("pid", "vary", "cut", "_head", "_slots")

    def __init__(self, pid: int, fields: Optional[Mapping[int, Value]] = None,
                 vary: Any = (), *, cut: bool = False) -> None:
        self.pid = _check_pid(pid)
        self.vary: tuple[int, ...] = tuple(vary)
        self.cut = cut
        if len(set(self.vary)) != len(self.vary):
            raise ValueError(f"a member varies once: {self.vary}")
        packer = _packers[cut]
        fixed = [(fid, v) for fid, v in (fields or {}).items() if fid not in self.vary]
        self._head = packer.entries(pid, fixed)
        self._slots = tuple(_slot(packer, pid, fid) for fid in self.vary)

    def pack(self, *values: Value) -> bytes:
        """One package: the fixed members and these values of ``vary``."""
        slots = self._slots
        if len(values) != len(slots):
            raise TypeError(f"{len(slots)} values for {self.vary}, not {len(values)}")
        body = self._head + b"".join([slot(v) for slot, v in zip(slots, values)])
        return _RECORD_HEAD.pack(self.pid, len(body)) + body

    def package(self, *values: Value) -> Package:
        """The same package as a :class:`Package` of your own."""
        data = self.pack(*values)
        pkg = Package(self.pid, cut=self.cut)
        try:
            pkg._store_packed(data[_RECORD_HEAD.size:])
        except BaseException:
            pkg.close()
            raise
        return pkg

    def __repr__(self) -> str:
        return f"Template(pid={self.pid:#x}, vary={self.vary!r})"


def _entry_at(entries: bytes, index: int) -> tuple[int, int]:
    """(field id, type) of entry ``index`` of packed entries."""
    at = 0
    for _ in range(index):
        kind = entries[at + 2]
        if kind == FieldType.STRING:
            at += 5 + _U16.unpack_from(entries, at + 3)[0]
        else:
            at += 3 + _VALUE_SIZE[kind]  # type: ignore[index]
    return _U16.unpack_from(entries, at)[0], entries[at + 2]


def _field_error(rc: int, entries: bytes, index: int) -> FieldError:
    fid, kind = _entry_at(entries, index)
    return FieldError(rc, _SETTER.get(kind, "nelu_package_set_fields"), fid)  # type: ignore[call-overload]


class _SendScratch(threading.local):
    """Per thread: the library packages that nelu_send_batch builds each
    package in, one per PID (a package keeps the form its first PID gave it,
    as a fresh package of that PID would have), and its result record."""

    KEEP = 32  # PIDs with a package of their own; beyond, one is let go

    def __init__(self) -> None:
        self.handles: dict[int, int] = {}
        self.result = _native.BatchResult()
        self.result_ref = ctypes.byref(self.result)

    def package(self, api: ctypes.CDLL, pid: int) -> int:
        handle = self.handles.get(pid)
        if handle is None:
            if len(self.handles) >= self.KEEP:
                api.API_FreePackage(self.handles.pop(next(iter(self.handles))))
            handle = api.API_AllocPackage()
            if not handle:
                raise RuntimeError("no package: the library is not initialised "
                                   "(use neluftdapi.Library)")
            self.handles[pid] = handle
        return handle

    def __del__(self) -> None:
        handles, self.handles = self.handles, {}
        if handles and _native._lib is not None:
            try:
                for handle in handles.values():
                    _native._lib.API_FreePackage(handle)
            except Exception:  # interpreter shutdown
                pass


_send_scratch = _SendScratch()
