"""The field and package ids that the package's own calls use.

They are the catalogue's (see :mod:`neluftdapi.catalog`), plus the names
that the example client and the simulator give to two login slots.
"""
from . import catalog

LINK_KEY: int = catalog.FID_LINK_KEY  # type: ignore[attr-defined]
MORE_FOLLOWS: int = catalog.FID_MORE_FOLLOWS  # type: ignore[attr-defined]
ERROR_CODE: int = catalog.FID_ERROR_CODE  # type: ignore[attr-defined]
ERROR_TEXT: int = catalog.FID_ERROR_TEXT  # type: ignore[attr-defined]
PROTOCOL_VERSION: int = catalog.FID_PROTOCOL_VERSION  # type: ignore[attr-defined]
SEQUENCE_NUMBER: int = catalog.FID_SEQUENCE_NO  # type: ignore[attr-defined]
DATA_FLOW: int = catalog.FID_DATA_FLOW  # type: ignore[attr-defined]
USER_ID: int = catalog.FID_USER_ID  # type: ignore[attr-defined]
#: login slot 146: the participant, as the example client fills it
PARTICIPANT: int = catalog.FID_LOGIN_SLOT_146  # type: ignore[attr-defined]
#: login slot 150: where the simulator reads the password (its --password-field)
PASSWORD: int = catalog.FID_LOGIN_SLOT_150  # type: ignore[attr-defined]

PID_LOGIN: int = catalog.PID_LOGIN  # type: ignore[attr-defined]
PID_LOGOUT: int = catalog.PID_LOGOUT  # type: ignore[attr-defined]
response_pid = catalog.response_pid
