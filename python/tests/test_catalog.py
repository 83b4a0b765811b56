"""The catalogue shipped in the package: current, and agreeing with the library."""
from __future__ import annotations

import json
import os
import subprocess

import pytest

import neluftdapi as nelu
from neluftdapi import catalog

from conftest import ROOT

KIND_OF_TYPE = {"none": nelu.FieldKind.ANY, "char": nelu.FieldKind.INTEGER,
                "int": nelu.FieldKind.INTEGER, "int64": nelu.FieldKind.INTEGER,
                "string": nelu.FieldKind.STRING, "double": nelu.FieldKind.DOUBLE,
                "datetime": nelu.FieldKind.DATETIME}


@pytest.mark.skipif("NELU_CATALOG" not in os.environ, reason="needs the built nelu-catalog")
def test_shipped_catalogue_is_what_nelu_catalog_prints():
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # it has its own runtime
    printed = subprocess.run([os.environ["NELU_CATALOG"], "--json"], check=True, env=env,
                             capture_output=True, timeout=60).stdout
    shipped = (ROOT / "python" / "neluftdapi" / "catalog.json").read_bytes()
    assert shipped == printed, "stale: run `ninja catalog-update` in a build directory"


def test_dictionary_agrees_with_the_loaded_library(lib):
    table = catalog.data["dictionary"]
    assert len(table) == 265
    assert [nelu.field_kind(fid) for fid in range(265)] == [KIND_OF_TYPE[t] for t in table]


def test_named_constants():
    assert (catalog.PID_ORDER_INSERT, catalog.PID_LOGIN, catalog.TID_ORDER_STATUS) == (3, 22, 0x1003)
    assert (catalog.FID_USER_ID, catalog.FID_MORE_FOLLOWS, catalog.FID_DATA_FLOW) == (221, 6, 185)
    assert catalog.Pid.ORDER_INSERT == 3 and catalog.Tid(0x1003).name == "ORDER_STATUS"
    assert catalog.message_name(0x11003) == "TID_ORDER_STATUS"
    assert catalog.message_name(catalog.response_pid(4098)) is None      # no name: a number
    assert catalog.field_name(144) is None and catalog.field_name(2) == "FID_LINK_KEY"
    assert "PID_ORDER_INSERT" in dir(catalog) and catalog.constants()["FID_USER_ID"] == 221
    with pytest.raises(AttributeError):
        catalog.PID_NO_SUCH_THING
    # the constants are the C header's
    header = (ROOT / "include" / "NeluFTDCatalog.h").read_text(encoding="utf-8")
    for name, value in [("NELU_PID_ORDER_INSERT", 3), ("NELU_TID_ORDER_STATUS", 0x1003),
                        ("NELU_FID_USER_ID", 221)]:
        assert getattr(catalog, name[5:]) == value
        assert name in header


def test_record_members_of_the_order():
    members = catalog.members(catalog.PID_ORDER_INSERT)
    assert members[74]["encoding"] == "char" and members[74]["width"] == 1
    assert members[144]["encoding"] == "text"
    assert members[200]["encoding"] == "decimal"
    received = catalog.members(catalog.response_pid(catalog.TID_ORDER_INSERT))
    assert 144 in received
    fields = catalog.response(catalog.response_pid(catalog.TID_ORDER_INSERT))["fields"]
    assert {6, 184, 185, 144} <= set(fields)
    json.dumps(catalog.data)                   # plain JSON data
