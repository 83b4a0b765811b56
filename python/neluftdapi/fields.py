"""Field and package ids with a protocol role that the library itself uses.

Every other field id is a number; its record, width and type are in the
message catalogue.
"""

LINK_KEY = 2            #: login: link key text, 8 to 30 bytes
MORE_FOLLOWS = 6        #: answers: 'Y' while more packages of the answer follow, 'N' on the last
ERROR_CODE = 77         #: answers: error code, 0 = success
ERROR_TEXT = 78         #: answers: error text
PARTICIPANT = 146       #: login record text slot (the participant in the example client)
PASSWORD = 150          #: login record text slot holding the password (the simulator's default)
PROTOCOL_VERSION = 155  #: login: protocol version text ("11" on flow 2 = market data)
SEQUENCE_NUMBER = 184   #: sequence number
DATA_FLOW = 185         #: data flow 0..6
USER_ID = 221           #: login: user id

PID_NEGOTIATION = 0
PID_LOGIN = 22
PID_LOGOUT = 23
RESPONSE = 0x10000      #: a response's PID is its request's PID (TID) plus this


def response_pid(tid: int) -> int:
    """The PID of received packages of FTD transaction id ``tid``."""
    return RESPONSE + tid
