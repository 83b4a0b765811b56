"""Loading the shared library and declaring the C exports for ctypes.

The library is found, in this order, at the path given to :func:`load`, at
``$NELU_LIBRARY``, beside this package where ``cmake --install`` put both, and
by the system's ordinary search (``LD_LIBRARY_PATH``, the linker cache).
One library is loaded per process; every object of the package uses it.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import Optional

_SONAMES = {
    "linux": ["libNeluFTDAPI.so.2", "libNeluFTDAPI.so"],
    "win32": ["NeluFTDAPI.dll"],
}


class DateTime(ctypes.Structure):
    """The library's packed 11-byte date-time record."""

    _pack_ = 1
    _fields_ = [
        ("year", ctypes.c_uint16),
        ("month", ctypes.c_uint8),
        ("day", ctypes.c_uint8),
        ("hour", ctypes.c_uint8),
        ("minute", ctypes.c_uint8),
        ("second", ctypes.c_uint8),
        ("microsecond", ctypes.c_uint32),
    ]


assert ctypes.sizeof(DateTime) == 11

#: nelu_package_set_fields: store values as typed, without the dictionary check
FIELDS_AS_HELD = 1

_vp = ctypes.c_void_p
_int = ctypes.c_int
_char_p = ctypes.c_char_p

CloseCallBack = ctypes.CFUNCTYPE(None, _vp, _vp, _int, _char_p)
ErrorCallBack = CloseCallBack
RecvCallBack = ctypes.CFUNCTYPE(_int, _vp, _vp, _vp)
LinkCallBack = ctypes.CFUNCTYPE(None, _vp, _vp, _int, _int, _char_p)


class Unanswered(ctypes.Structure):
    """NeluUnanswered: a request still waiting for its answer at a close."""
    _fields_ = [("pid", _int), ("seq_no", _int)]


UNANSWERED_MAX = 256


class BatchResult(ctypes.Structure):
    """NeluBatchResult: how far nelu_send_batch went."""
    _fields_ = [("sent", _int), ("entry", _int)]

# name: (result type, argument types)
_PROTOTYPES = {
    "API_Init": (_int, [_char_p]),
    "API_Stop": (None, []),
    "API_GetVersion": (_int, [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint)]),
    "API_Now": (_int, [ctypes.POINTER(DateTime)]),
    "API_AllocPackage": (_vp, []),
    "API_FreePackage": (None, [_vp]),
    "API_GetPID": (_int, [_vp]),
    "API_SetPID": (None, [_vp, _int]),
    "API_GetFieldType": (_int, [_vp, _int]),
    "API_FieldIsNull": (_int, [_vp, _int]),
    "API_ClearField": (None, [_vp, _int]),
    "API_ClearAll": (None, [_vp]),
    "API_Copy": (_int, [_vp, _vp]),
    "API_FirstField": (_int, [_vp]),
    "API_NextField": (_int, [_vp]),
    "API_GFChar": (ctypes.c_char, [_vp, _int, ctypes.c_char]),
    "API_GFInt": (_int, [_vp, _int, _int]),
    "API_GFULong": (ctypes.c_uint64, [_vp, _int, ctypes.c_uint64]),
    "API_GFDouble": (ctypes.c_double, [_vp, _int, ctypes.c_double]),
    "API_GFString": (_int, [_vp, _int, ctypes.c_void_p, _int]),
    "API_GFDateTime": (_int, [_vp, _int, ctypes.POINTER(DateTime)]),
    "API_SFChar": (_int, [_vp, _int, ctypes.c_char]),
    "API_SFInt": (_int, [_vp, _int, _int]),
    "API_SFULong": (_int, [_vp, _int, ctypes.c_uint64]),
    "API_SFDouble": (_int, [_vp, _int, ctypes.c_double, _int]),
    "API_SFString": (_int, [_vp, _int, ctypes.c_char_p, _int]),
    "API_SFDateTime": (_int, [_vp, _int, ctypes.POINTER(DateTime)]),
    "API_CreateExchgConnection": (_vp, [_int, _int, _int, _int, _int, _int]),
    "API_SetConnectionOpt": (_int, [_vp, _int, _int, _int]),
    "API_Connect": (_int, [_vp, _char_p, _int, _int, ctypes.c_char_p]),
    "API_Connected": (_int, [_vp]),
    "API_DisConnect": (None, [_vp]),
    "API_FreeExchgConnection": (None, [_vp]),
    "API_Login": (_int, [_vp, _vp, ctypes.c_double, ctypes.POINTER(_vp)]),
    "API_Logout": (_int, [_vp, _vp, ctypes.c_double, ctypes.POINTER(_vp)]),
    "API_Send": (_int, [_vp, _vp]),
    "API_GetDataFlowStatus": (_int, [_vp, _int]),
    "API_SetCloseCallBack": (None, [_vp, CloseCallBack, _vp]),
    "API_SetErrorCallBack": (None, [_vp, ErrorCallBack, _vp]),
    "API_SetRecvCallBack": (None, [_vp, RecvCallBack, _vp]),
    "API_RunEvent": (_int, [_vp]),
    "nelu_close_reason": (_int, [_vp, ctypes.c_char_p, _int]),
    "nelu_last_error": (_int, [_vp, ctypes.c_char_p, _int]),
    "nelu_set_send_timeout": (_int, [_vp, _int]),
    "nelu_set_market_data_port": (_int, [_vp, _int]),
    "nelu_result_name": (_char_p, [_int]),
    "nelu_result_text": (_char_p, [_int]),
    "nelu_result_codes": (_int, [ctypes.POINTER(_int), _int]),
    "nelu_package_fields": (_int, [_vp, _vp, _int]),
    "nelu_inbox_create": (_vp, [_int, _int]),
    "nelu_inbox_free": (None, [_vp]),
    "nelu_inbox_set": (None, [_vp, _int, _int]),
    "nelu_inbox_take": (_int, [_vp, _vp, _int, _int, _int]),
    "nelu_inbox_close": (None, [_vp]),
    "nelu_inbox_reopen": (None, [_vp]),
    "nelu_inbox_count": (_int, [_vp]),
    "nelu_inbox_dropped": (ctypes.c_longlong, [_vp, ctypes.POINTER(_int)]),
    "nelu_package_set_fields": (_int, [_vp, _char_p, _int, _int, ctypes.POINTER(_int)]),
    "nelu_set_reconnect": (_int, [_vp, _int, _int]),
    "nelu_set_link_callback": (_int, [_vp, LinkCallBack, _vp]),
    "nelu_unanswered": (_int, [_vp, ctypes.POINTER(Unanswered), _int]),
    "nelu_set_flow_store": (_int, [_vp, _char_p]),
    "nelu_send_batch": (_int, [_vp, _vp, _char_p, _int, ctypes.POINTER(BatchResult)]),
}

# Calls that never block and take no lock that a library thread holds while
# it runs a callback: the package functions. They keep the GIL (ctypes.PyDLL):
# releasing it for a call of a few hundred nanoseconds only hands it to
# another thread (the receive callback, a reader) and waits to get it back.
_KEEP_GIL = frozenset(name for name in _PROTOTYPES if name in {
    "API_AllocPackage", "API_FreePackage", "API_GetPID", "API_SetPID", "API_GetFieldType",
    "API_FieldIsNull", "API_ClearField", "API_ClearAll", "API_Copy", "API_FirstField",
    "API_NextField", "API_GFChar", "API_GFInt", "API_GFULong", "API_GFDouble", "API_GFString",
    "API_GFDateTime", "API_SFChar", "API_SFInt", "API_SFULong", "API_SFDouble", "API_SFString",
    "API_SFDateTime", "nelu_package_fields", "nelu_package_set_fields", "nelu_inbox_create",
    "nelu_inbox_free", "nelu_inbox_set", "nelu_inbox_close", "nelu_inbox_reopen",
    "nelu_inbox_count", "nelu_inbox_dropped"})

_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
_path: Optional[str] = None


def _installed_beside() -> list[str]:
    """The library that ``cmake --install`` put beside this package, if any."""
    note = Path(__file__).with_name("_libdir.txt")
    try:
        rel = note.read_text(encoding="utf-8").strip()
    except OSError:
        return []
    libdir = (note.parent / rel).resolve()
    return [str(libdir / name) for name in _SONAMES.get(sys.platform, [])]


def _candidates(path: Optional[str]) -> list[str]:
    if path:
        return [path]
    env = os.environ.get("NELU_LIBRARY")
    if env:
        return [env]
    found = _installed_beside()
    found = [p for p in found if os.path.exists(p)]
    found += _SONAMES.get(sys.platform, _SONAMES["linux"])
    located = ctypes.util.find_library("NeluFTDAPI")
    if located:
        found.append(located)
    return found


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library once per process and declares its exports.

    Raises OSError naming every place tried when no library is found. A
    second call returns the library already loaded (a different explicit
    path then raises ValueError: one process holds one library).
    """
    global _lib, _path
    lib = _lib
    if lib is not None and not path:  # every call of the package asks
        return lib
    with _lock:
        if _lib is not None:
            if path and os.path.realpath(path) != os.path.realpath(_path or ""):
                raise ValueError(f"the library is already loaded from {_path}")
            return _lib
        errors = []
        for candidate in _candidates(path):
            try:
                lib = ctypes.CDLL(candidate)
            except OSError as exc:
                errors.append(f"{candidate}: {exc}")
                continue
            keeping = ctypes.PyDLL(candidate, handle=lib._handle)
            for name, (restype, argtypes) in _PROTOTYPES.items():
                fn = getattr(keeping if name in _KEEP_GIL else lib, name)
                fn.restype = restype
                fn.argtypes = argtypes
                setattr(lib, name, fn)
            _lib, _path = lib, candidate
            return lib
        raise OSError(
            "libNeluFTDAPI not found; set NELU_LIBRARY to its path. Tried:\n  "
            + "\n  ".join(errors)
        )


def loaded_path() -> Optional[str]:
    """The path the library was loaded from, or None before :func:`load`."""
    return _path
