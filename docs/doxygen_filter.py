#!/usr/bin/env python3
"""Doxygen's input filter for the public headers: their comments, as written
for a reader of the header, become the API reference's text.

    doxygen_filter.py HEADER        writes the filtered header to stdout

- The first comment of the file describes the file.
- A comment on lines of its own documents the declaration that follows it;
  a comment after code on the same line documents that code (an enum value,
  a struct member), and so do its continuation lines.
- A section banner ("/* ---- Packages ---- ...") of the C header heads a
  group of the reference with the banner's text; banners of the C++ header
  stay plain comments.
- A C function declared right after another, under the same comment, gets a
  copy of that comment (API_FirstField and API_NextField, the getters, ...).
- The enum built from NELU_RESULT_CODES is written out as one documented
  value per result code, from the header's own list.
Line numbers are kept, so doxygen's messages point at the header's lines.
"""
import re
import sys

BANNER = re.compile(r"^\s*(/\*|//) ?-{2,}")
TITLE = re.compile(r"^\s*/\* ?-+ *(.*?) *-*( *\*/)?\s*$")
DECLARED = re.compile(r"\b((?:API|nelu)_\w+)\s*\(")


def result_codes(text):
    """(name, value, meaning) of every row of NELU_RESULT_CODES(X)."""
    start = text.index("#define NELU_RESULT_CODES(X)")
    lines = []
    for line in text[start:].splitlines()[1:]:
        lines.append(line.rstrip().rstrip("\\"))
        if not line.rstrip().endswith("\\"):
            break
    body = " ".join(lines)
    return re.findall(r'X\((\w+),\s*(-?\d+),\s*((?:"[^"]*"\s*)+)\)', body)


def expand_result_enum(line, codes):
    if "NELU_RESULT_CODES(NELU_RESULT_ENUM_ROW)" not in line or not line.startswith("enum"):
        return line
    values = " ".join(
        '%s = %s, /**< %s */' % (n, v, "".join(re.findall(r'"([^"]*)"', t)).replace("*/", "* /"))
        for n, v, t in codes)
    return ("/** The library's result codes (NELU_RESULT_CODES): name, value and meaning. */ "
            "enum { %s };" % values)


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = text.split("\n")
    codes = result_codes(text) if "#define NELU_RESULT_CODES(X)" in text else []
    c_header = path.endswith(".h")
    # The group of the last banner ends before the closing `#ifdef __cplusplus`.
    last_close = max((i for i, l in enumerate(lines) if l.startswith("#ifdef __cplusplus")),
                     default=-1)
    out = []
    first = True            # no comment seen yet
    in_block = False        # inside a /* */ comment
    banner = False          # that comment is a banner
    group = False           # inside a group opened at a banner
    trailing_col = None     # column of the last line's trailing // comment
    shared = None           # the function whose comment the next declaration shares
    for i, line in enumerate(lines):
        if in_block:
            # "#define" in a comment's example is text, not a link request.
            line = re.sub(r"(?<![\\\w])#(?=[A-Za-z_])", r"\\#", line)
            if "*/" in line:
                in_block = False
                if banner:
                    line += " /**@{*/"
                    banner = False
            out.append(line)
            continue
        if codes:
            line = expand_result_enum(line, codes)
        stripped = line.lstrip()
        col = len(line) - len(stripped)
        if c_header and group and i == last_close:
            out[-1] += " /**@}*/"
            group = False
        if c_header and stripped.startswith("/*") and BANNER.match(line):
            title = TITLE.match(line)
            name = title.group(1) if title and title.group(1) else "Section"
            closing = "/**@}*/ " if group else ""
            group = True
            shared = None
            first = False
            if "*/" in line:
                line = closing + "/** @name %s */ /**@{*/" % name
            else:
                line = closing + "/** @name %s" % name
                in_block = banner = True
            out.append(line)
            continue
        declared = DECLARED.search(line) if c_header and stripped.startswith(
            ("NELU_API", "typedef", "extern")) else None
        if declared:
            if shared is not None:
                line = "/** @copydoc %s */ %s" % (shared, line)
            else:
                shared = declared.group(1)
            trailing_col = None
        elif stripped.startswith("/*") and not stripped.startswith("/**"):
            if first:
                line = line[:col] + "/** @file" + stripped[2:]
            elif not BANNER.match(line):
                line = line[:col] + "/**" + stripped[2:]
            first = False
            in_block = "*/" not in stripped[2:]
            trailing_col = None
            shared = None
        elif stripped.startswith("//") and not stripped.startswith("///"):
            if trailing_col is not None and col == trailing_col:
                line = line[:col] + "///<" + stripped[2:]
            elif not BANNER.match(line):
                line = line[:col] + "///" + stripped[2:]
                trailing_col = None
            shared = None
        elif stripped and not stripped.startswith("#"):
            trailing_col = None
            m = re.search(r"(?<=[;,{}\w)\]])(\s+)(/\*(?!\*)|//(?!/))", line)
            if m and '"' not in line[:m.start(2)] and line[:m.start(2)].strip() != "}":
                at = m.start(2)
                if line[at:at + 2] == "//":
                    line = line[:at] + "///<" + line[at + 2:]
                    trailing_col = at
                else:
                    line = line[:at] + "/**<" + line[at + 2:]
                    in_block = "*/" not in line[at + 4:]
        else:
            trailing_col = None
            if not stripped:
                shared = None
        out.append(line)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
