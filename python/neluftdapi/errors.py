"""Result codes as exceptions.

Names and meanings of the codes are the library's own table (the C header's
``NELU_RESULT_CODES``), read through ``nelu_result_name`` and
``nelu_result_text`` when first needed. Codes that are not in it are the
exchange's own error codes, passed through by login and logout with the
exchange's text.
"""
from __future__ import annotations

import ctypes
from collections.abc import Iterator, Mapping
from typing import NamedTuple, Optional

from . import _native


class ResultCode(NamedTuple):
    """One row of the library's result-code table."""

    value: int
    name: str
    meaning: str


def _row(code: int) -> Optional[ResultCode]:
    api = _native.load()
    name = api.nelu_result_name(code)
    if name is None:
        return None
    return ResultCode(code, name.decode(), (api.nelu_result_text(code) or b"").decode())


class _Codes(Mapping[int, ResultCode]):
    """The library's table, read once on first use (importing the package
    does not need the library)."""

    def __init__(self) -> None:
        self._rows: Optional[dict[int, ResultCode]] = None

    def _table(self) -> dict[int, ResultCode]:
        if self._rows is None:
            api = _native.load()
            n = api.nelu_result_codes(None, 0)
            codes = (ctypes.c_int * n)()
            api.nelu_result_codes(codes, n)
            rows = {}
            for code in codes:
                row = _row(code)
                if row is not None:
                    rows[code] = row
            self._rows = rows
        return self._rows

    def __getitem__(self, code: int) -> ResultCode:
        return self._table()[code]

    def __iter__(self) -> Iterator[int]:
        return iter(self._table())

    def __len__(self) -> int:
        return len(self._table())

    def __repr__(self) -> str:
        return f"CODES({self._table()!r})"


CODES: Mapping[int, ResultCode] = _Codes()
"""Every library result code by value."""


def __getattr__(name: str) -> int:
    # Named constants: neluftdapi.errors.NELU_ERR_NO_CREDIT == 3028, ...
    if name.startswith("NELU_"):
        for row in CODES.values():
            if row.name == name:
                globals()[name] = row.value  # found once, then a plain attribute
                return row.value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# Results of the package functions (setters and iteration), which are not
# connection result codes.
SETTER_RESULTS: dict[int, ResultCode] = {
    -1: ResultCode(-1, "NELU_FIELD_TYPE_REFUSED",
                   "the field dictionary refuses a value of this kind for the field"),
    -2: ResultCode(-2, "NELU_FIELD_VALUE_REFUSED",
                   "an empty text for an absent field (nothing stored), or a date-time"
                   " that is not a valid time after 1970-01-01 00:00:00"),
    -99: ResultCode(-99, "NELU_NULL_PACKAGE", "the package handle is null"),
}


def describe(code: int) -> ResultCode:
    """Name and meaning of a result code (an exchange's own code is named so)."""
    row = _row(code)
    if row is not None:
        return row
    return ResultCode(code, "EXCHANGE_ERROR", "error code sent by the exchange")


class ResultError(Exception):
    """A library call failed.

    Attributes: ``code`` (the int result), ``name`` (its header name, or
    ``EXCHANGE_ERROR`` for the exchange's own codes), ``meaning`` (the
    header's text), ``call`` (the export that returned it), ``text`` (what
    the library noted about the failure: the exchange's refusal, the system
    error of a connect or send, why the link closed; '' when nothing) and
    ``answer`` (the answer package of a refused login or logout, when there
    is one).
    """

    def __init__(self, code: int, call: str = "", text: str = "",
                 answer: Optional[object] = None,
                 row: Optional[ResultCode] = None) -> None:
        row = row or describe(code)
        self.code = code
        self.name = row.name
        self.meaning = row.meaning
        self.call = call
        self.text = text
        self.answer = answer
        message = f"{call + ': ' if call else ''}{code} {row.name}: {row.meaning}"
        if text:
            message += f" ({text})"
        super().__init__(message)


class FieldError(ResultError, TypeError):
    """A package setter refused a value (-1, -2 or -99); nothing was stored
    unless the field dictionary accepted the kind (see ``meaning``)."""

    def __init__(self, code: int, call: str, field: int, text: str = "") -> None:
        super().__init__(code, call, text or f"field {field}", row=SETTER_RESULTS.get(
            code, ResultCode(code, "NELU_FIELD_ERROR", "the setter failed")))
        self.field = field


def check(code: int, call: str) -> None:
    """Raises ResultError for a non-zero result."""
    if code != 0:
        raise ResultError(code, call)
