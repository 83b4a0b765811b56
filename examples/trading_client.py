#!/usr/bin/env python3
"""Sends one order to a gateway on 127.0.0.1 and prints its acknowledgement.

    python3 examples/trading_client.py PORT [USER PASSWORD LINK_KEY]
"""
import sys

import neluftdapi as nelu
from neluftdapi import catalog

# The characters written into the order's one-byte members, as the gateway
# simulator reads them (tools/gwsim/README.md, "What the simulator reads in a
# request"): "0" in 74 is a buy, any other value a sell; 133 and 90 are
# carried into the trade notice unread. An exchange settles its own values
# with its members.
SIM_DIRECTION_BUY = "0"
SIM_OFFSET = "0"
SIM_HEDGE = "1"

port = int(sys.argv[1])
user, password, link_key = (sys.argv[2:5] + ["trader1", "secret", "my-link-key"])[:3]
with nelu.Library("log"), nelu.Connection() as conn:
    conn.connect("127.0.0.1", port)
    conn.login(user, password, link_key=link_key)
    conn.send(catalog.PID_ORDER_INSERT, {catalog.FID_INSTRUMENT_ID: "IF2601", 144: "ORD1",
                                         200: 3900.0, 108: 1.0, 74: SIM_DIRECTION_BUY,
                                         133: SIM_OFFSET, 90: SIM_HEDGE})
    for pkg in conn.packages(timeout=5.0):  # copies: ours to keep
        if pkg.tid == catalog.TID_ORDER_INSERT:
            print("acknowledged:", pkg)
            break
    conn.logout()
