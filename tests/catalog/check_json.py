"""Checks that a file is catalogue JSON of the shape docs/catalog-json.md gives."""
import json
import sys

ENCODINGS = {"text", "text_whole", "char", "uint16", "int32", "int64", "int64_hundredths",
             "decimal", "date", "time", "datetime", "spare", "byte", "platform", "version"}
TYPES = {"none", "char", "int", "string", "double", "datetime", "int64"}


def main(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    assert doc["format"] == "nelu-catalog" and doc["format_version"] == 1
    assert doc["received_pid_base"] == 0x10000
    records = {r["key"]: r for r in doc["records"]}
    for r in doc["records"]:
        assert r["kind"] in ("item", "extension_tag")
        end = 0
        for m in r["members"]:
            assert m["offset"] == end, (r["key"], m)
            end += m["width"]
            assert m["encoding"] in ENCODINGS, m
            assert m["dictionary_type"] is None or m["dictionary_type"] in TYPES, m
        assert end == r["size"], r["key"]
    for q in doc["requests"]:
        assert q["pid"] == q["tid"]
        for key in q["items"]:
            assert key in records, key
    for p in doc["responses"]:
        assert p["pid"] == doc["received_pid_base"] + p["tid"]
        for item in p["items"]:
            assert item["record"] in records, item
        assert {6, 184, 185} <= set(p["fields"])
    for f in doc["named_fields"]:
        assert f["name"].startswith("NELU_FID_") and f["dictionary_type"] in TYPES
    assert len(doc["dictionary"]) == 265


if __name__ == "__main__":
    main(sys.argv[1])
