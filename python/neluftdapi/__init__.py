"""Python access to the NeluFTDAPI exchange client library.

    import neluftdapi as nelu

    with nelu.Library() as lib, nelu.Connection() as conn:
        conn.connect("127.0.0.1", 18888)
        conn.login("trader1", "secret", link_key="my-link-key")
        conn.send(3, {144: "ORD1", ...})
        for pkg in conn.packages(timeout=1.0):
            print(pkg)

Many orders: a :class:`Template` packs an order's fixed members once, and
``conn.send_batch(template, rows)`` sends one order per row of varying
values, the whole batch through one call; ``conn.take(timeout)`` returns
every received package there is, also through one call (docs/python.md, "Many orders, many answers").

The package calls the shared library through ctypes (no compiler needed);
it is found at ``$NELU_LIBRARY``, beside an installed package, or by the
system's search. See :class:`Library`, :class:`Package`, :class:`Connection`.
"""
from . import catalog, fields
from .connection import (LINK_BACK, LINK_STOPPED, CloseEvent, Connection, Event, LinkEvent,
                         PackageStream, Reason, Unanswered)
from .errors import CODES, FieldError, ResultCode, ResultError, describe
from .library import Library
from .package import NO_PID, FieldKind, FieldType, Package, RawDateTime, Template, field_kind

__all__ = [
    "CODES", "CloseEvent", "Connection", "Event", "FieldError", "FieldKind", "FieldType",
    "LINK_BACK", "LINK_STOPPED", "Library", "LinkEvent", "NO_PID", "Package", "PackageStream",
    "RawDateTime", "Reason", "ResultCode", "ResultError", "Template", "Unanswered", "catalog",
    "describe", "field_kind", "fields",
]
# The library version of the tables this package carries (catalog.json, which
# the build writes from CMakeLists.txt's project VERSION).
__version__ = catalog.LIBRARY_VERSION
