#!/usr/bin/env python3
"""Writes the result-code table of the C header as JSON for the package.

    gen_result_codes.py include/NeluFTDAPI.h > neluftdapi/result_codes.json

The header's NELU_RESULT_CODES(X) list is the one table of codes; the
package ships this generated copy (a test fails when it is stale), so that
an installed package needs no header.
"""
from __future__ import annotations

import json
import re
import sys
from pathlib import Path

_ROW = re.compile(r'X\(\s*(\w+)\s*,\s*(-?\d+)\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)')
_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def result_codes(header_text: str) -> list[dict]:
    """The rows of NELU_RESULT_CODES, in the header's order."""
    start = header_text.index("#define NELU_RESULT_CODES(X)")
    lines = []
    for line in header_text[start:].splitlines():
        lines.append(line.rstrip().rstrip("\\"))
        if not line.rstrip().endswith("\\"):
            break
    body = " ".join(lines)
    rows = []
    for name, value, strings in _ROW.findall(body):
        meaning = "".join(s.encode().decode("unicode_escape") for s in _STRING.findall(strings))
        rows.append({"name": name, "value": int(value), "meaning": meaning})
    if not rows:
        raise ValueError("no NELU_RESULT_CODES rows found")
    return rows


def render(header_text: str) -> str:
    doc = {
        "generated_from": "include/NeluFTDAPI.h NELU_RESULT_CODES",
        "codes": result_codes(header_text),
    }
    return json.dumps(doc, indent=1, ensure_ascii=False) + "\n"


def main() -> int:
    header = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parents[2] / "include" / "NeluFTDAPI.h")
    sys.stdout.write(render(header.read_text(encoding="utf-8")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
