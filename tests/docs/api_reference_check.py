#!/usr/bin/env python3
"""Checks doxygen's output of the API reference: every export of
cmake/NeluFTDAPI.def and every result code of NELU_RESULT_CODES is on the
reference (an entry in the HTML) with a description of its own.

    api_reference_check.py <output dir (html/ and xml/)> <NeluFTDAPI.def> <NeluFTDAPI.h>
"""
import os
import re
import sys
import xml.etree.ElementTree as ET


def exports(def_file):
    names, listing = [], False
    with open(def_file, encoding="utf-8") as f:
        for line in f:
            line = line.split(";")[0].strip()
            if line == "EXPORTS":
                listing = True
            elif listing and line:
                names.append(line.split()[0])
    return names


def result_codes(header):
    with open(header, encoding="utf-8") as f:
        text = f.read()
    start = text.index("#define NELU_RESULT_CODES(X)")
    body = text[start:text.index("#define NELU_RESULT_ENUM_ROW")]
    return re.findall(r"X\((NELU_\w+),\s*(-?\d+),", body)


def described(element):
    text = ""
    for tag in ("briefdescription", "detaileddescription"):
        node = element.find(tag)
        if node is not None:
            text += "".join(node.itertext())
    return text.strip()


def main(out, def_file, header):
    members = {}
    for name in os.listdir(os.path.join(out, "xml")):
        if not name.endswith(".xml") or name == "index.xml":
            continue
        root = ET.parse(os.path.join(out, "xml", name)).getroot()
        for m in root.iter("memberdef"):
            members.setdefault(m.findtext("name"), m)
            for v in m.iter("enumvalue"):
                members.setdefault(v.findtext("name"), v)
    with open(os.path.join(out, "html", "NeluFTDAPI_8h.html"), encoding="utf-8") as f:
        page = f.read()
    failures = []
    wanted = [(n, "export") for n in exports(def_file)]
    wanted += [(n, "result code %s" % v) for n, v in result_codes(header)]
    if len(wanted) < 41 + 30:
        failures.append("only %d exports and result codes found" % len(wanted))
    for name, what in wanted:
        m = members.get(name)
        if m is None:
            failures.append("%s %s is not on the reference" % (what, name))
        elif not described(m):
            failures.append("%s %s has no description" % (what, name))
        elif name not in page:
            failures.append("%s %s is not on the header's page" % (what, name))
    for f in failures:
        print(f)
    print("%d exports and result codes checked, %d failures" % (len(wanted), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
