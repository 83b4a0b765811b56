"""Command line: send one package, or watch what a login receives.

    python3 -m neluftdapi send  --port 18888 --user trader1 --password secret \\
        --link-key my-link-key --pid 3 --field 98=IF2601 --field 144=ORD1 ...
    python3 -m neluftdapi watch --port 18888 --user trader1 --password secret \\
        --link-key my-link-key --seconds 5
"""
from __future__ import annotations

import argparse
import datetime as _dt
import json
import os
import signal
import sys
import tempfile
import threading
import time
from typing import Callable, Optional, Sequence, TextIO

from . import catalog
from .connection import CloseEvent, Connection, Event
from .errors import ResultError
from .library import Library
from .package import FieldKind, Package, RawDateTime, Value, field_kind

_TYPES = ("char", "int", "int64", "double", "string", "datetime")

# Masked by role, as the library's package trace masks: the key material of
# the link negotiation and the login answer in any package, and in a login
# request (and the negotiation request it is sent as) every text member of
# its record but the user id, since a gateway may read the password from any
# of them. The same ids elsewhere are plain values.
_KEY_FIELDS = frozenset({catalog.FID_LINK_KEY, catalog.FID_NEGOTIATION_FIELD_3,
                         catalog.FID_NEGOTIATION_FIELD_4, catalog.FID_CIPHER_KEY})
_LOGIN_PIDS = frozenset({catalog.PID_LOGIN, catalog.PID_LINK_NEGOTIATION})
_LOGIN_TEXTS = frozenset(fid for fid, m in catalog.members(catalog.PID_LOGIN).items()
                         if m["encoding"] == "text" and fid != catalog.FID_USER_ID)
MASK = "***"


def masked(pid: int, fid: int) -> bool:
    """Whether the printer shows ``fid`` of a package of ``pid`` as ``***``."""
    return fid in _KEY_FIELDS or (pid in _LOGIN_PIDS and fid in _LOGIN_TEXTS)


# What a terminal takes as a control or a line end, escaped as the library's
# trace writes it: the C0 controls and DEL, and bytes that are no UTF-8
# (decoded with surrogateescape), as \\xNN; the C1 controls and the line
# and paragraph separators as \\uNNNN; a backslash doubled, so that an
# escape cannot be faked.
_C1_AND_SEPARATORS = [*range(0x80, 0xA0), 0x2028, 0x2029]
_TEXT_ESCAPES = {cp: f"\\x{cp:02x}" for cp in [*range(0x20), 0x7F]}
_TEXT_ESCAPES.update({0xDC00 + b: f"\\x{b:02x}" for b in range(0x80, 0x100)})
_TEXT_ESCAPES.update({cp: f"\\u{cp:04x}" for cp in _C1_AND_SEPARATORS})
_TEXT_ESCAPES[ord("\\")] = "\\\\"
# json.dumps escapes the C0 controls but leaves these as they are.
_JSON_ESCAPES = {cp: f"\\u{cp:04x}" for cp in _C1_AND_SEPARATORS}


def escape_text(text: str) -> str:
    """A received text safe for a terminal (see _TEXT_ESCAPES)."""
    return text.translate(_TEXT_ESCAPES)


def _json_safe(line: str) -> str:
    return line.translate(_JSON_ESCAPES)


def parse_datetime(text: str) -> "_dt.datetime | _dt.date | _dt.time":
    """ISO date, time of day, or both (``T`` or a space between)."""
    text = text.strip()
    if ":" in text and "-" not in text:
        return _dt.time.fromisoformat(text)
    if ":" not in text:
        return _dt.date.fromisoformat(text)
    return _dt.datetime.fromisoformat(text.replace(" ", "T"))


def _number(text: str) -> Optional[Value]:
    for conv in (int, float):
        try:
            return conv(text)
        except ValueError:
            pass
    return None


class FieldArg:
    """One ``--field ID[:TYPE]=VALUE``: applied to a package by type."""

    def __init__(self, arg: str) -> None:
        key, sep, self.value = arg.partition("=")
        if not sep:
            raise argparse.ArgumentTypeError(f"{arg!r}: expected ID[:TYPE]=VALUE")
        fid, _, self.type = key.partition(":")
        try:
            self.fid = int(fid, 0)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{arg!r}: the field id is not a number") from None
        if not 0 <= self.fid <= 0xFFFF:
            raise argparse.ArgumentTypeError(f"{arg!r}: field id outside 0..65535")
        if self.type and self.type not in _TYPES:
            raise argparse.ArgumentTypeError(
                f"{arg!r}: type must be one of {', '.join(_TYPES)}")

    def apply(self, pkg: Package) -> None:
        fid, text, kind = self.fid, self.value, self.type
        member = catalog.members(pkg.pid).get(fid)
        if not kind and member and member["encoding"] == "char" and len(text) == 1:
            kind = "char"  # a one-byte record slot: the character itself
        if kind == "char":
            pkg.set_char(fid, text)
        elif kind == "int":
            pkg.set_int(fid, int(text, 0))
        elif kind == "int64":
            pkg.set_int64(fid, int(text, 0))
        elif kind == "double":
            pkg.set_double(fid, float(text))
        elif kind == "string":
            pkg.set_string(fid, text)
        elif kind == "datetime":
            pkg.set_datetime(fid, parse_datetime(text))
        else:
            pkg[fid] = self._typed()

    def _typed(self) -> Value:
        """The value as the field dictionary types the field."""
        text, kind = self.value, field_kind(self.fid)
        if kind == FieldKind.STRING:
            return text
        if kind == FieldKind.DATETIME:
            return parse_datetime(text)
        if kind == FieldKind.DOUBLE:
            return float(text)
        number = _number(text)
        if kind == FieldKind.INTEGER:
            if isinstance(number, int):
                return number
            if len(text.encode()) == 1:
                return text  # a character
            raise ValueError(f"field {self.fid} takes an integer or one character, not {text!r}")
        return number if number is not None else text


def _format_value(pkg: Package, fid: int,
                  members: Optional[dict[int, dict[str, object]]] = None) -> str:
    if masked(pkg.pid, fid):
        return MASK
    value = pkg[fid]
    member = (members or {}).get(fid)
    if isinstance(value, int) and member and member["encoding"] == "char" and 32 <= value < 127:
        return f"{value} '{chr(value)}'"  # a one-byte slot read as a number
    if isinstance(value, (_dt.datetime, _dt.date, _dt.time)):
        return value.isoformat()
    if isinstance(value, RawDateTime):
        return repr(tuple(value))
    text = pkg.get_bytes(fid).decode("utf-8", "surrogateescape")
    stripped = text.rstrip("\0")
    if stripped != text:  # NUL-padded slots of market data
        return f"{escape_text(stripped)} (+{len(text) - len(stripped)} NUL)"
    return escape_text(text)


def package_json(pkg: Package) -> str:
    """One package as a JSON line's text, masked and escaped as printed."""
    data = pkg.to_json()
    pid = data["pid"]
    for key in data["fields"]:
        if masked(pid, int(key)):
            data["fields"][key] = MASK
    return _json_safe(json.dumps(data, ensure_ascii=False))


def print_package(pkg: Package, as_json: bool, out: TextIO) -> None:
    if as_json:
        out.write(package_json(pkg) + "\n")
    else:
        name = catalog.message_name(pkg.pid)
        role = catalog.role(pkg.pid)
        out.write(f"PID {pkg.pid:#x} ({pkg.pid})"
                  + (f" {name}" if name else "") + (f": {role}" if role else "") + "\n")
        members = catalog.members(pkg.pid)
        for fid in pkg:
            fname = catalog.field_name(fid) or ""
            out.write(f"  {fid:5d} {pkg.field_type(fid).name.lower():8s} {fname:20s} "
                      f"{_format_value(pkg, fid, members)}\n")
    out.flush()


def _event_line(what: str, event: Event, as_json: bool) -> str:
    if as_json:
        fields: dict[str, object] = {"code": event.code, "text": event.text}
        if isinstance(event, CloseEvent):
            fields.update(reason=event.reason, detail=event.detail)
        return _json_safe(json.dumps({what: fields})) + "\n"
    why = (f" ({escape_text(event.detail)})" if isinstance(event, CloseEvent) and event.detail
           else "")
    return f"{what}: {event.code} {escape_text(event.text)}{why}\n"


def _parser() -> argparse.ArgumentParser:
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--host", default="127.0.0.1", help="gateway IPv4 address")
    common.add_argument("--port", type=int, required=True, help="gateway TCP port")
    common.add_argument("--user", required=True, help="user id (field 221)")
    common.add_argument("--password", help="password (login slot 150)")
    common.add_argument("--participant", help="participant (login slot 146)")
    common.add_argument("--link-key", help="link key of an enciphered link (field 2)")
    common.add_argument("--flow", type=int, help="data flow to log in on")
    common.add_argument("--version", help="protocol version (field 155)")
    common.add_argument("--login-field", action="append", default=[], type=FieldArg,
                        metavar="ID[:TYPE]=VALUE", help="another field of the login package")
    common.add_argument("--plain", action="store_true", help="no link cipher")
    common.add_argument("--no-compress", action="store_true", help="no LZO compression")
    common.add_argument("--timeout", type=float, default=5.0,
                        help="seconds to wait for connect, login and logout answers")
    common.add_argument("--log-dir", default=os.environ.get(
        "NELU_LOG_DIR", os.path.join(tempfile.gettempdir(), "neluftdapi-log")),
        help="directory of the library's log file")
    common.add_argument("--udp-port", type=int,
                        help="market-data UDP port (default: APIConfig.dat in the working "
                             "directory, else the library's 22677)")
    common.add_argument("--json", action="store_true", help="one JSON object per package")
    common.add_argument("--library", help="path of libNeluFTDAPI (default: NELU_LIBRARY "
                                          "or the system's search)")

    parser = argparse.ArgumentParser(prog="python3 -m neluftdapi",
                                     description="Talk to an exchange gateway.")
    sub = parser.add_subparsers(dest="command", required=True)
    send = sub.add_parser("send", parents=[common],
                          help="log in, send one package, print every answer, log out")
    send.add_argument("--pid", type=lambda s: int(s, 0), required=True, help="package id")
    send.add_argument("--field", action="append", default=[], type=FieldArg,
                      metavar="ID[:TYPE]=VALUE",
                      help="a field; TYPE is one of " + ", ".join(_TYPES)
                           + " (default: as the field dictionary types the id)")
    send.add_argument("--wait", type=float, default=1.0,
                      help="print answers until none arrives for this many seconds")
    send.add_argument("--credit-wait", type=float, default=5.0,
                      help="seconds to wait for a free request credit")
    watch = sub.add_parser("watch", parents=[common],
                           help="log in and print everything received, market data included")
    watch.add_argument("--seconds", type=float,
                       help="stop after this many seconds (default: at Ctrl-C)")
    return parser


def _login(conn: Connection, args: argparse.Namespace, version: str, flow: int) -> Package:
    conn.connect(args.host, args.port, timeout=args.timeout)
    extra = Package()
    try:
        for f in args.login_field:
            f.apply(extra)
        return conn.login(args.user, args.password, link_key=args.link_key,
                          participant=args.participant, version=version, flow=flow,
                          fields=dict(extra), timeout=args.timeout)
    finally:
        extra.close()


def _run(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    lock = threading.Lock()

    def show(pkg: Package) -> None:
        with lock:
            print_package(pkg, args.json, out)

    def event(what: str) -> Callable[[Event], None]:
        def handler(ev: Event) -> None:
            with lock:
                err.write(_event_line(what, ev, args.json))
                err.flush()
        return handler

    with Library(args.log_dir, args.library):
        with Connection(encrypt=not args.plain, compress=not args.no_compress,
                        on_package=show if args.command == "watch" else None,
                        on_error=event("error"), on_close=event("closed")) as conn:
            if args.udp_port is not None:
                conn.set_market_data_port(args.udp_port)
            if args.command == "send":
                answer = _login(conn, args, args.version or "3",
                                0 if args.flow is None else args.flow)
                err.write(f"logged in: {escape_text(answer.text(78)) or 'ok'}\n")
                with Package(args.pid) as request:
                    for field in args.field:
                        field.apply(request)
                    conn.send(request, credit_wait=args.credit_wait)
                for pkg in conn.packages(timeout=args.wait):
                    show(pkg)
            else:
                answer = _login(conn, args, args.version or "11",
                                2 if args.flow is None else args.flow)
                err.write(f"logged in: {escape_text(answer.text(78)) or 'ok'}\n")
                stop = threading.Event()
                signal.signal(signal.SIGINT, lambda *_: stop.set())
                signal.signal(signal.SIGTERM, lambda *_: stop.set())
                deadline = None if args.seconds is None else time.monotonic() + args.seconds
                while not stop.is_set() and conn.connected:
                    left = None if deadline is None else deadline - time.monotonic()
                    if left is not None and left <= 0:
                        break
                    stop.wait(0.2 if left is None else min(left, 0.2))
            if conn.connected and conn.status(conn._flow or 0) == 3:
                conn.logout(timeout=args.timeout)
                err.write("logged out\n")
    return 0


def main(argv: Optional[Sequence[str]] = None, out: TextIO = sys.stdout,
         err: TextIO = sys.stderr) -> int:
    args = _parser().parse_args(argv)
    try:
        return _run(args, out, err)
    except BrokenPipeError:  # the reader went away (| head): no traceback
        sys.stdout = open(os.devnull, "w")
        return 0
    except ResultError as exc:
        err.write(f"error: {exc}\n")
        return 1
    except (OSError, ValueError, TypeError) as exc:
        err.write(f"error: {exc}\n")
        return 2
