"""Packages as mappings: typing by the field dictionary, conversions, refusals."""
from __future__ import annotations

import datetime as dt
import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

import neluftdapi as nelu
from neluftdapi import FieldKind as K, FieldType as T

from conftest import ROOT, VERSION

# The dictionary's kinds, one or two ids of every entry type, written out
# from the dictionary's published table.
DICTIONARY = [
    (0, K.ANY), (1, K.ANY), (5, K.ANY), (11, K.ANY), (15, K.ANY),
    (6, K.INTEGER), (242, K.INTEGER),            # char
    (8, K.INTEGER), (185, K.INTEGER), (260, K.INTEGER),  # int
    (261, K.INTEGER), (264, K.INTEGER),          # 64-bit int
    (2, K.STRING), (144, K.STRING), (221, K.STRING),
    (21, K.DOUBLE), (200, K.DOUBLE), (259, K.DOUBLE),
    (19, K.DATETIME), (250, K.DATETIME),
    (265, K.ANY), (600, K.ANY), (65535, K.ANY),
]


@pytest.mark.parametrize("fid,kind", DICTIONARY)
def test_field_kinds_come_from_the_library(lib, fid, kind):
    assert nelu.field_kind(fid) is kind


# value set with pkg[fid] = value -> stored type, value read back, text form
ROUND_TRIPS = [
    (144, "ORD1", T.STRING, "ORD1", "ORD1"),
    (144, "价格", T.STRING, "价格", "价格"),
    (144, b"a\0b\xff", T.STRING, "a\0b\udcff", "a\0b\\xff"),
    (6, "Y", T.CHAR, "Y", "Y"),
    (74, "0", T.CHAR, "0", "0"),                 # one character on an int field
    (8, 42, T.INT, 42, "42"),
    (8, -7, T.INT, -7, "-7"),
    (8, 2**40, T.INT64, 2**40, str(2**40)),      # beyond 32 bits
    (261, -(2**63), T.INT64, -(2**63), str(-(2**63))),
    (262, 5, T.INT64, 5, "5"),                   # a 64-bit field of the dictionary
    (21, 4.35, T.DOUBLE, 4.35, "4.35"),          # precision from the written decimals
    (21, 3900.0, T.DOUBLE, 3900.0, "3900.0"),
    (21, 5, T.INT, 5, "5"),                      # an int stays an int
    (19, dt.datetime(2024, 3, 7, 9, 5, 0, 12), T.DATETIME,
     dt.datetime(2024, 3, 7, 9, 5, 0, 12), "2024-03-07 09:05:00.000012"),
    (19, dt.date(2024, 1, 2), T.DATETIME, dt.date(2024, 1, 2), "2024-01-02"),
    (19, dt.time(12, 30, 5), T.DATETIME, dt.time(12, 30, 5), "12:30:05"),
    (300, "free", T.STRING, "free", "free"),
    (300, 1.5, T.DOUBLE, 1.5, "1.5"),
    (70000 - 65536 + 600, 9, T.INT, 9, "9"),     # a wide id
]


@pytest.mark.parametrize("fid,value,stored,back,text", ROUND_TRIPS)
def test_values_round_trip_by_type(lib, fid, value, stored, back, text):
    with nelu.Package(7) as pkg:
        pkg[fid] = value
        assert pkg.field_type(fid) == stored
        assert pkg[fid] == back
        assert pkg.text(fid) == text
        assert dict(pkg) == {fid: back}


# value -> why the dictionary refuses it; nothing may be stored
REFUSED = [
    (8, 1.5),          # double on an int field
    (6, 2.0),          # double on a char field
    (144, 5),          # int on a string field
    (21, "x"),         # text on a double field
    (8, "ab"),         # text longer than a character on an int field
    (19, 5),           # int on a date-time field
    (144, dt.date(2024, 1, 1)),
]


@pytest.mark.parametrize("fid,value", REFUSED)
def test_dictionary_refusals_raise_and_store_nothing(lib, fid, value):
    with nelu.Package(7) as pkg:
        with pytest.raises(nelu.FieldError) as err:
            pkg[fid] = value
        assert err.value.code == -1 and err.value.name == "NELU_FIELD_TYPE_REFUSED"
        assert fid not in pkg and len(pkg) == 0


def test_setter_special_cases(lib):
    with nelu.Package(7) as pkg:
        with pytest.raises(nelu.FieldError) as err:
            pkg[144] = ""                       # empty text on an absent field
        assert err.value.code == -2 and 144 not in pkg
        pkg[144] = "x"
        pkg[144] = ""                           # present: becomes empty
        assert pkg[144] == "" and 144 in pkg
        pkg.set_double(21, 1.5, precision=3)
        assert pkg.text(21) == "1.500"
        pkg.set_int64(261, 5)
        assert pkg.field_type(261) == T.INT64
        pkg.set_char(242, 65)
        assert pkg[242] == "A"
        for bad in (True, None, [1], 3 + 1j):
            with pytest.raises(TypeError):
                pkg[300] = bad
        with pytest.raises(OverflowError):
            pkg.set_int(8, 2**31)
        with pytest.raises(ValueError):
            pkg[65536] = 1
        with pytest.raises(ValueError):
            pkg.set_string(144, b"x" * 65535)


def test_long_strings_and_every_byte_read_back_whole(lib):
    data = bytes(range(256)) * 40               # 10240 bytes, NULs included
    with nelu.Package(7) as pkg:
        pkg.set_string(300, data)
        assert pkg.get_bytes(300) == data
        assert pkg[300].encode("utf-8", "surrogateescape") == data


def test_mapping_behaviour(lib):
    with nelu.Package(7, {144: "A", 8: 1, 21: 2.5}) as pkg:
        assert pkg.pid == 7
        assert sorted(pkg) == [8, 21, 144] and len(pkg) == 3
        assert pkg.get(99) is None and pkg.get(99, "d") == "d"
        with pytest.raises(KeyError):
            pkg[99]
        del pkg[8]
        with pytest.raises(KeyError):
            del pkg[8]
        copy = pkg.copy()
        copy[144] = "B"
        assert pkg[144] == "A" and copy[144] == "B" and copy.pid == 7
        pkg.clear()
        assert len(pkg) == 0 and pkg.pid == 7   # the PID stays
        assert dict(copy) == {21: 2.5, 144: "B"}
        copy.close()
        with pytest.raises(ValueError):
            copy[144]
    assert nelu.Package().pid == nelu.NO_PID


def test_order_package_in_record_form_reads_back(lib):
    # PID 3 before any field: the package keeps its fields in the order record.
    with nelu.Package(3) as pkg:
        pkg[144] = "ORD1"
        pkg[200] = 3900.5
        pkg[74] = "0"
        assert (pkg[144], pkg[200], pkg[74]) == ("ORD1", 3900.5, "0")
        assert pkg.to_json() == {"pid": 3, "fields": {"74": "0", "144": "ORD1", "200": 3900.5}}


# PID, field, width of its text member: the order record (record form), an
# instrument query and the login (free form)
TEXT_MEMBERS = [(3, 144, 20), (3, 98, 20), (5, 98, 20), (22, 150, 40)]


@pytest.mark.parametrize("pid,fid,width", TEXT_MEMBERS)
def test_a_text_longer_than_its_member_is_refused_unless_cut(lib, pid, fid, width):
    fits, over = "a" * width, "b" * (width + 1)
    with nelu.Package(pid) as pkg:
        with pytest.raises(ValueError, match=f"at most {width} bytes"):
            pkg[fid] = over
        with pytest.raises(ValueError):
            pkg.set_string(fid, over.encode())
        assert fid not in pkg
        pkg[fid] = fits
        assert pkg[fid] == fits
        pkg.set_string(fid, over, cut=True)     # asked for: the library cuts it,
        # in the record at once, in the free form when it writes the record
        assert pkg[fid] == (over[:width] if pid == 3 else over)
    with pytest.raises(ValueError):
        nelu.Package(pid, {fid: over})          # as conn.send(pid, fields) builds it
    with nelu.Package(pid, {fid: over}, cut=True) as pkg:
        assert fid in pkg
    with nelu.Package(7) as pkg:                # no member of that width: any length
        pkg[fid] = over
        assert pkg[fid] == over


def test_char_reads_a_character_member_however_it_is_held(lib):
    with nelu.Package(7) as pkg:
        pkg.set_char(74, "0")
        pkg.set_int(133, ord("1"))              # as a received package holds it
        pkg[300] = "Y"
        pkg[301] = 1000
        assert (pkg.char(74), pkg.char(133), pkg.char(300)) == ("0", "1", "Y")
        assert pkg[133] == 49                   # the mapping keeps what is stored
        with pytest.raises(ValueError):
            pkg.char(301)
        with pytest.raises(KeyError):
            pkg.char(90)


def test_library_is_shared_and_nested(lib, tmp_path):
    assert lib.version == VERSION
    assert abs((lib.now() - dt.datetime.now()).total_seconds()) < 3600
    with nelu.Library(str(tmp_path)):
        pass
    with nelu.Package(1) as pkg:                # still initialised
        assert pkg.pid == 1


def test_result_codes_are_the_headers(lib):
    row = nelu.describe(3028)
    assert (row.name, row.meaning) == ("NELU_ERR_NO_CREDIT",
                                       "no flow-control credit left for a counted request")
    assert nelu.errors.NELU_ERR_LOGIN_TIMEOUT == 3005
    assert nelu.describe(13).name == "EXCHANGE_ERROR"
    err = nelu.ResultError(3035, "API_Connect")
    assert str(err).startswith("API_Connect: 3035 NELU_ERR_CONNECT")


def test_result_code_table_is_the_libraries(lib):
    # Every row of the header's list, read from the library; nothing else.
    header = (ROOT / "include" / "NeluFTDAPI.h").read_text(encoding="utf-8")
    rows = dict((int(v), n) for n, v in re.findall(r"X\((NELU_\w+),\s*(-?\d+),", header))
    assert {code: row.name for code, row in nelu.CODES.items()} == rows
    assert nelu.CODES[4004].meaning == "the market-data receive thread could not be started"
    with pytest.raises(AttributeError):
        nelu.errors.NELU_NO_SUCH_CODE


def test_a_received_copy_reads_as_the_library_package_and_changes_like_one(lib):
    """Copies of lent packages hold their fields' bytes; every read gives what
    the library package gives, and a change gives them a package of their own."""
    values = {144: "ORD1", 98: "价格", 6: "A", 8: -5, 261: -(1 << 40), 600: 7, 65535: "wide",
              21: 12.345, 200: 3900.0, 19: dt.datetime(2024, 1, 2, 3, 4, 5, 6),
              22: dt.date(1969, 12, 31), 23: dt.time(9, 30),
              250: nelu.RawDateTime(2024, 2, 30, 0, 0, 0, 0),
              117: b"\xff\x00raw", 0: 1.5}
    with nelu.Package(0x10003, values) as src:
        copy = nelu.Package._copy_of(src.handle)
        assert copy.pid == src.pid == 0x10003 and copy.tid == 3
        assert list(copy) == list(src) and len(copy) == len(src)
        for fid in src:
            assert copy.field_type(fid) == src.field_type(fid), fid
            assert copy[fid] == src[fid] and type(copy[fid]) is type(src[fid]), fid
        for fid in (1, 145, 599, 601):
            assert fid not in copy and copy.get(fid, "none") == "none"
            assert copy.field_type(fid) == T.NONE and copy.get_bytes(fid) == b""
            with pytest.raises(KeyError):
                copy[fid]
        assert copy.to_json() == src.to_json() and repr(copy) == repr(src)
        assert copy.char(6) == "A" and copy.text(21) == src.text(21) == "12.345"
        for fid in src:  # a date-time's text is the library's: a package of its own
            assert copy.get_bytes(fid) == src.get_bytes(fid), fid
        assert dict(copy) == dict(src)
        twin = copy.copy()
        copy[144] = "ORD2"                     # a package of its own from here
        del copy[8]
        assert copy[144] == "ORD2" and 8 not in copy and copy[98] == "价格"
        assert twin[144] == "ORD1" and twin[8] == -5 and src[144] == "ORD1"
        assert nelu.Package._copy_of(twin.handle).to_json() == src.to_json()
        for pkg in (copy, twin):
            pkg.close()
            with pytest.raises(ValueError):
                pkg.handle
            assert repr(pkg) == "Package(<closed>)"
    with nelu.Package() as empty:
        copy = nelu.Package._copy_of(empty.handle)
        assert copy.pid == nelu.NO_PID and dict(copy) == {} and copy.tid is None


# Templates: the packed form (PID, size, entries) written out by hand.
IF2601 = b"\x62\x00\x03\x06\x00IF2601"                                 # 98 = "IF2601"
PRICE = b"\xc8\x00\x04" + bytes.fromhex("00000000 0079ae40") + b"\x01"  # 200 = 3900.5
TEMPLATES = [
    # fields, vary, values, entries after the PID and the size
    ({98: "IF2601", 200: 3900.5}, (144,), ("R1",), IF2601 + PRICE + b"\x90\x00\x03\x02\x00R1"),
    ({98: "IF2601", 144: "old"}, (144, 108), ("R2", 2.0),
     IF2601 + b"\x90\x00\x03\x02\x00R2" + b"\x6c\x00\x04" + bytes(7) + b"\x40\x01"),
    ({}, (74, 228), ("0", -2),                       # a char member, an int
     b"\x4a\x00\x010" + b"\xe4\x00\x02" + b"\xfe" + b"\xff" * 7),
    ({200: 3900.5}, (), (), PRICE),
]


@pytest.mark.parametrize("fields,vary,values,entries", TEMPLATES)
def test_templates_pack_the_bytes_by_hand(lib, fields, vary, values, entries):
    t = nelu.Template(3, fields, vary=vary)
    head = (3).to_bytes(4, "little") + len(entries).to_bytes(4, "little")
    assert t.pack(*values) == head + entries
    with t.package(*values) as pkg:   # the same package in the library
        assert pkg.pid == 3
        assert dict(pkg) == {**{f: v for f, v in fields.items() if f not in vary},
                             **dict(zip(vary, values))}


# A varying value refused as the setters refuse it: when packed, or, for a
# kind only the library's dictionary refuses, when stored or sent.
REFUSED_VARYING = [
    (144, "x" * 21, ValueError),   # longer than the order's member
    (144, 5, nelu.FieldError),     # an int for a text
    (200, True, TypeError),
    (200, object(), TypeError),
    (19, "2024", nelu.FieldError),  # refused by the library when stored
]


@pytest.mark.parametrize("fid,value,error", REFUSED_VARYING)
def test_templates_refuse_what_the_setters_refuse(lib, fid, value, error):
    t = nelu.Template(3, {98: "IF2601"}, vary=(fid,))
    with pytest.raises(error):
        t.package(value).close()
    with pytest.raises(TypeError):
        t.pack()                   # one value per varying member
    with pytest.raises(ValueError):
        nelu.Template(3, vary=(144, 144))


def test_packed_values_that_compare_equal_keep_their_own_bytes(lib):
    # The send path keeps the entries of values it packed lately: 0.0 and
    # -0.0 are equal but differ in their sign bit; 1 and 1.0 differ in type.
    from neluftdapi.package import pack
    cases = [({200: 0.0}, b"\x00"), ({200: -0.0}, b"\x80"), ({200: 0.0}, b"\x00")]
    for fields, top in cases:
        assert pack(3, fields)[8 + 3 + 7:8 + 3 + 8] == top
    assert pack(3, {228: 1})[8 + 2] == T.INT
    assert pack(3, {228: 1.0})[8 + 2] == T.DOUBLE
    with pytest.raises(ValueError):
        pack(3, {144: "y" * 21})
    with pytest.raises(ValueError):
        pack(3, {144: "y" * 21})   # refused again, not kept
