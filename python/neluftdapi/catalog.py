"""The message catalogue: every request the library sends and every response
it decodes, with their records member by member.

It is the JSON that ``nelu-catalog --json`` prints from the library's own
tables (``catalog.json`` beside this module, rewritten by ``ninja
catalog-update``; its shape is described in docs/catalog-json.md).

Named constants are those of the C header NeluFTDCatalog.h without the
``NELU_`` prefix: ``catalog.PID_ORDER_INSERT`` (a request PID),
``catalog.TID_ORDER_STATUS`` (a response TID; received packages carry
PID 0x10000 + TID, see :func:`response_pid`), ``catalog.FID_USER_ID``.
Fields without a known role have no name: use their number.
Read-only data; safe from any thread.
"""
from __future__ import annotations

import enum
import json
from importlib import resources
from typing import Any, Optional

data: dict[str, Any] = json.loads(
    resources.files(__package__).joinpath("catalog.json").read_text("utf-8"))
"""The whole catalogue as parsed JSON (do not modify)."""

if data.get("format") != "nelu-catalog" or data.get("format_version", 0) < 1:
    raise ImportError("catalog.json is not a nelu-catalog document of format_version 1")

RECEIVED_PID_BASE: int = data["received_pid_base"]
LIBRARY_VERSION: str = data["library_version"]

_requests = {r["pid"]: r for r in data["requests"]}
_responses = {r["tid"]: r for r in data["responses"]}
_records = {r["key"]: r for r in data["records"]}
_named = {f["id"]: f for f in data["named_fields"]}


def _short(name: str) -> str:
    return name[len("NELU_"):] if name.startswith("NELU_") else name


Pid = enum.IntEnum("Pid", {_short(r["name"])[4:]: r["pid"]  # type: ignore[misc]
                           for r in data["requests"] if r["name"]})
Pid.__doc__ = "Request PIDs that have a name (PID_ORDER_INSERT is Pid.ORDER_INSERT)."
Tid = enum.IntEnum("Tid", {_short(r["name"])[4:]: r["tid"]  # type: ignore[misc]
                           for r in data["responses"] if r["name"]})
Tid.__doc__ = "Response TIDs that have a name (TID_ORDER_STATUS is Tid.ORDER_STATUS)."
Fid = enum.IntEnum("Fid", {_short(f["name"])[4:]: f["id"]  # type: ignore[misc]
                           for f in data["named_fields"]})
Fid.__doc__ = "Field ids whose role is known (FID_USER_ID is Fid.USER_ID)."

# PID_..., TID_..., FID_... as module constants, looked up by __getattr__ so
# that type checkers see them as ints.
_constants: dict[str, int] = {
    **{f"PID_{m.name}": m.value for m in Pid},
    **{f"TID_{m.name}": m.value for m in Tid},
    **{f"FID_{m.name}": m.value for m in Fid},
}


def __getattr__(name: str) -> int:
    try:
        return _constants[name]
    except KeyError:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}") from None


def __dir__() -> list[str]:
    return sorted([*globals(), *_constants])


def constants() -> dict[str, int]:
    """Every named constant: ``{"PID_ORDER_INSERT": 3, ...}``."""
    return dict(_constants)


def response_pid(tid: int) -> int:
    """The PID of received packages of a TID."""
    return RECEIVED_PID_BASE + tid


def request(pid: int) -> Optional[dict[str, Any]]:
    """The request entry of a PID, or None."""
    return _requests.get(pid)


def response(tid_or_pid: int) -> Optional[dict[str, Any]]:
    """The response entry of a TID, or of a received package's PID."""
    if tid_or_pid >= RECEIVED_PID_BASE:
        tid_or_pid -= RECEIVED_PID_BASE
    return _responses.get(tid_or_pid)


def record(key: str) -> Optional[dict[str, Any]]:
    """A record by key (``"item:0x3050"``, ``"tag:0xC3"``)."""
    return _records.get(key)


def members(pid: int) -> dict[int, dict[str, Any]]:
    """The record members of a request PID or of a received package's PID,
    by field id (the first record's member where several records hold it)."""
    if pid >= RECEIVED_PID_BASE:
        entry = _responses.get(pid - RECEIVED_PID_BASE)
        keys = [item["record"] for item in (entry or {}).get("items", [])]
    else:
        keys = list((_requests.get(pid) or {}).get("items", []))
    found: dict[int, dict[str, Any]] = {}
    for key in keys:
        for member in _records[key]["members"]:
            if member["field"] is not None:
                found.setdefault(member["field"], member)
    return found


def message_name(pid: int) -> Optional[str]:
    """The name of a request PID or of a received package's PID, or None."""
    if pid >= RECEIVED_PID_BASE:
        entry = _responses.get(pid - RECEIVED_PID_BASE)
    else:
        entry = _requests.get(pid)
    return _short(entry["name"]) if entry and entry["name"] else None


def role(pid: int) -> Optional[str]:
    """What a request PID or a received package's PID is for, or None."""
    entry = response(pid) if pid >= RECEIVED_PID_BASE else request(pid)
    return entry["role"] if entry else None


def field_name(fid: int) -> Optional[str]:
    """``FID_...`` of a field whose role is known, else None."""
    entry = _named.get(fid)
    return _short(entry["name"]) if entry else None


def dictionary_type(fid: int) -> str:
    """The field dictionary's type of a field id: none (any kind), char, int,
    string, double, datetime or int64."""
    table = data["dictionary"]
    return table[fid] if 0 <= fid < len(table) else "none"
