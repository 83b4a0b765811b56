"""The field and package ids that the package's own calls use.

They are the catalogue's (see :mod:`neluftdapi.catalog`), plus the names
that the example client and the simulator give to two login slots.
"""
from . import catalog

LINK_KEY: int = catalog.FID_LINK_KEY
MORE_FOLLOWS: int = catalog.FID_MORE_FOLLOWS
ERROR_CODE: int = catalog.FID_ERROR_CODE
ERROR_TEXT: int = catalog.FID_ERROR_TEXT
PROTOCOL_VERSION: int = catalog.FID_PROTOCOL_VERSION
SEQUENCE_NUMBER: int = catalog.FID_SEQUENCE_NO
DATA_FLOW: int = catalog.FID_DATA_FLOW
USER_ID: int = catalog.FID_USER_ID
#: login slot 146: the participant, as the example client fills it
PARTICIPANT: int = catalog.FID_LOGIN_SLOT_146
#: login slot 150: where the simulator reads the password (its --password-field)
PASSWORD: int = catalog.FID_LOGIN_SLOT_150

PID_LOGIN: int = catalog.PID_LOGIN
PID_LOGOUT: int = catalog.PID_LOGOUT
response_pid = catalog.response_pid
