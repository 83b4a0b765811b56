"""Result codes as exceptions.

The table of codes is the C header's ``NELU_RESULT_CODES`` list; the package
carries a copy generated from it (``result_codes.json``), so names and
meanings are the header's own. Codes that are not in it are the exchange's
own error codes, passed through by login and logout with the exchange's text.
"""
from __future__ import annotations

import json
from importlib import resources
from typing import NamedTuple, Optional


class ResultCode(NamedTuple):
    """One row of the library's result-code table."""

    value: int
    name: str
    meaning: str


def _load_codes() -> dict[int, ResultCode]:
    text = resources.files(__package__).joinpath("result_codes.json").read_text("utf-8")
    rows = json.loads(text)["codes"]
    return {r["value"]: ResultCode(r["value"], r["name"], r["meaning"]) for r in rows}


CODES: dict[int, ResultCode] = _load_codes()
"""Every library result code by value."""

# Named constants: neluftdapi.errors.NELU_ERR_NO_CREDIT == 3028, ...
globals().update({row.name: row.value for row in CODES.values()})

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
    row = CODES.get(code)
    if row is not None:
        return row
    return ResultCode(code, "EXCHANGE_ERROR", "error code sent by the exchange")


class ResultError(Exception):
    """A library call failed.

    Attributes: ``code`` (the int result), ``name`` (its header name, or
    ``EXCHANGE_ERROR`` for the exchange's own codes), ``meaning`` (the
    header's text), ``call`` (the export that returned it), ``text`` (extra
    text, e.g. the exchange's error text of a refused login) and ``answer``
    (the answer package of a refused login or logout, when there is one).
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
