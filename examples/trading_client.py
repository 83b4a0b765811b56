#!/usr/bin/env python3
"""Sends one order to a gateway on 127.0.0.1 and prints its acknowledgement.

    python3 examples/trading_client.py PORT [USER PASSWORD LINK_KEY]
"""
import sys

import neluftdapi as nelu
from neluftdapi import catalog

port = int(sys.argv[1])
user, password, link_key = (sys.argv[2:5] + ["trader1", "secret", "my-link-key"])[:3]
with nelu.Library("log"), nelu.Connection() as conn:
    conn.connect("127.0.0.1", port)
    conn.login(user, password, link_key=link_key)
    conn.send(catalog.PID_ORDER_INSERT, {catalog.FID_INSTRUMENT_ID: "IF2601", 144: "ORD1",
                                         200: 3900.0, 108: 1.0, 74: "0", 133: "0", 90: "1"})
    for pkg in conn.packages(timeout=5.0):  # copies: ours to keep
        if pkg.tid == catalog.TID_ORDER_INSERT:
            print("acknowledged:", pkg)
            break
    conn.logout()
