/*
 * NeluFTDAPI: client library for an exchange's trading system.
 *
 * One header for C and C++ callers. Every function is a plain C function that
 * never lets an exception escape and never dereferences a null handle.
 *
 * Threads and ownership, in short:
 *  - API_Init / API_Stop are called once, from one thread, while no other
 *    export runs.
 *  - Connections and packages that the caller creates are the caller's; give
 *    them back with API_FreeExchgConnection / API_FreePackage.
 *  - Packages handed to the receive callback belong to the library and are
 *    valid only during the call; API_Copy one into a package of your own to
 *    keep it.
 *  - The answer packages returned by API_Login / API_Logout belong to the
 *    connection; they stay valid until the next login / logout, reconnect or
 *    free. Do not free them.
 *  - Callbacks run on library threads: the connection's receive thread (or
 *    the thread calling API_RunEvent) and, for market data, the market-data
 *    thread. On such a thread API_Connect, API_Login and API_Logout return
 *    NELU_ERR_CALLBACK_THREAD, API_DisConnect does not wait and
 *    API_FreeExchgConnection frees nothing.
 */
#ifndef NELUFTDAPI_H
#define NELUFTDAPI_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(NELU_BUILDING_LIBRARY)
#define NELU_API __declspec(dllexport)
#else
#define NELU_API __declspec(dllimport)
#endif
#else
#define NELU_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
class MsgPackage;
class ExchangeConnection;
extern "C" {
#else
/* Opaque handles. */
typedef struct MsgPackage MsgPackage;
typedef struct ExchangeConnection ExchangeConnection;
#endif

/* Date and time of a field, packed into 11 bytes with no gaps. A zero year,
 * month and day is a time of day; zero hour, minute and second with a date is
 * a date. */
#pragma pack(push, 1)
typedef struct tagDateTime {
    uint16_t year;        /* e.g. 2024 */
    uint8_t month;        /* 1..12 */
    uint8_t day;          /* 1..31 */
    uint8_t hour;         /* 0..23 */
    uint8_t minute;       /* 0..59 */
    uint8_t second;       /* 0..59 */
    uint32_t microsecond; /* 0..999999 */
} tagDateTime;
#pragma pack(pop)

/* Field type codes, as API_GetFieldType returns them. */
enum {
    NELU_FT_NONE = 0,
    NELU_FT_CHAR = 1,
    NELU_FT_INT = 2,
    NELU_FT_STRING = 3,
    NELU_FT_DOUBLE = 4,
    NELU_FT_DATETIME = 5,
    NELU_FT_INT64 = 6
};

/* PID of a package with no PID set; received packages carry 0x10000 + TID. */
#define NELU_NO_PID 0xFFFFF

/*
 * Result codes: X(name, value, meaning). One list gives the named constants
 * below and lets a caller build its own table of texts:
 *   #define ROW(n, v, t) case n: return t;
 *   switch (code) { NELU_RESULT_CODES(ROW) }
 * API_Login and API_Logout also pass through non-zero codes sent by the
 * exchange in its answer; those are the exchange's own.
 */
#define NELU_RESULT_CODES(X)                                                                    \
    X(NELU_OK, 0, "success")                                                                    \
    X(NELU_NEGOTIATION_REFUSED, 1, "the exchange refused the link negotiation")                 \
    X(NELU_ERR_NULL_ARGUMENT, 3000, "a required argument is null")                              \
    X(NELU_ERR_NOT_CONNECTED, 3001, "login before the connection is open")                      \
    X(NELU_ERR_SEND_LINK_KEY, 3002, "the link-key package could not be sent")                   \
    X(NELU_ERR_NEGOTIATION_TIMEOUT, 3003, "no link negotiation answer within the time-out")     \
    X(NELU_ERR_SEND_LOGIN, 3004, "the login package could not be sent")                         \
    X(NELU_ERR_LOGIN_TIMEOUT, 3005, "no login answer within the time-out")                      \
    X(NELU_ERR_NOT_LOGGED_IN_FLOW, 3006, "logout on a data flow that is not logged in")         \
    X(NELU_ERR_SEND_LOGOUT, 3007, "the logout package could not be sent")                       \
    X(NELU_ERR_LOGOUT_TIMEOUT, 3008, "no logout answer within the time-out")                    \
    X(NELU_ERR_NOT_LOGGED_IN, 3009, "not logged in on data flow 0")                             \
    X(NELU_ERR_WRITE_BUFFER, 3010, "the FTD package could not be written to the send buffer")   \
    X(NELU_ERR_BAD_MESSAGE, 3014, "received bytes are not a valid FTD message")                 \
    X(NELU_ERR_UNKNOWN_PACKAGE, 3015, "a package cannot be translated by this library version") \
    X(NELU_ERR_SHORT_SEND, 3016, "the socket accepted fewer bytes than the frame has")          \
    X(NELU_ERR_DATA_FLOW, 3018, "the data flow field 185 is missing or greater than 6")         \
    X(NELU_ERR_ALREADY_LOGGED_IN, 3019, "login while a data flow is logged in")                 \
    X(NELU_ERR_USER_ID, 3020, "the user id (field 221) is empty")                               \
    X(NELU_ERR_LINK_NOT_NEGOTIATED, 3023, "the link is not negotiated yet")                     \
    X(NELU_ERR_PID_NOT_SENDABLE, 3024, "no PID, or a login or logout package for API_Send")     \
    X(NELU_ERR_EMPTY_PACKAGE, 3025, "the package has no fields")                                \
    X(NELU_ERR_LINK_KEY_LENGTH, 3026, "the link key (field 2) is not 8 to 30 bytes long")       \
    X(NELU_ERR_CALLBACK_THREAD, 3027, "the call was made on a callback thread")                 \
    X(NELU_ERR_NO_CREDIT, 3028, "no flow-control credit left for a counted request")            \
    X(NELU_ERR_EVENT_LOOP, 3029,                                                                \
      "API_RunEvent refused: not initialised, auto-driven or not connected")                    \
    X(NELU_ERR_CONNECT, 3035, "the TCP connection to the gateway could not be made")            \
    X(NELU_ERR_PROTOCOL_VERSION, 4001, "protocol version 1 is refused")                         \
    X(NELU_ERR_UDP_PORT, 4003, "the market-data UDP port could not be opened")                  \
    X(NELU_ERR_UDP_THREAD, 4004, "the market-data receive thread could not be started")

#define NELU_RESULT_ENUM_ROW(name, value, text) name = value,
enum { NELU_RESULT_CODES(NELU_RESULT_ENUM_ROW) NELU_RESULT_CODES_END_ };
#undef NELU_RESULT_ENUM_ROW

/* ---- Callbacks ------------------------------------------------------------
 * All three receive the argument given at registration first. They run on the
 * connection's receive thread (or the API_RunEvent caller), market-data
 * packages on the market-data thread. */
typedef void (*CloseCallBack)(void* arg, ExchangeConnection* conn, int code, const char* text);
typedef void (*ErrorCallBack)(void* arg, ExchangeConnection* conn, int code, const char* text);
/* The package belongs to the library and is valid only during the call. */
typedef int (*RecvCallBack)(void* arg, ExchangeConnection* conn, MsgPackage* pkg);

/* ---- Library frame -------------------------------------------------------- */

#ifndef _WIN32
/* Packed version number: major in the most significant byte ("2.2.1.7" gives
 * 0x02020107). Set by API_Init; read only. */
extern NELU_API uint32_t API_INNER_VERSION;
#endif

/* Opens the log in `log_dir` and starts the one-second tick. Returns 1 when
 * initialised (also when it already was), 0 on failure. */
NELU_API int API_Init(const char* log_dir);
/* Stops the tick and closes the log. Connections are left as they are. */
NELU_API void API_Stop(void);
/* Writes "2.2.1.7" and a NUL (8 bytes): 8; -1 when *size < 8 (then *size = 8);
 * 0 when a pointer is null. */
NELU_API int API_GetVersion(char* buf, unsigned* size);
/* Local time with microseconds: 0, or -1 for a null record. */
NELU_API int API_Now(tagDateTime* now);

/* ---- Packages --------------------------------------------------------------
 * A field id is an int of which only the low 16 bits count. A package must
 * not be used from two threads at once. */

/* Null while the library is not initialised. */
NELU_API MsgPackage* API_AllocPackage(void);
NELU_API void API_FreePackage(MsgPackage* pkg);
/* NELU_NO_PID for a null package or no PID. */
NELU_API int API_GetPID(MsgPackage* pkg);
NELU_API void API_SetPID(MsgPackage* pkg, int pid);
/* Field type 0..6; 0 for a null package or an absent field. */
NELU_API int API_GetFieldType(MsgPackage* pkg, int id);
/* 1 when the package is null or the field absent. */
NELU_API int API_FieldIsNull(MsgPackage* pkg, int id);
NELU_API void API_ClearField(MsgPackage* pkg, int id);
/* Removes every field; the PID stays. */
NELU_API void API_ClearAll(MsgPackage* pkg);
/* Copies the fields of src into dst: 0; 1 when a handle is null; 2 when src
 * has no field (dst unchanged). */
NELU_API int API_Copy(MsgPackage* dst, MsgPackage* src);
/* Iteration: a field id, -1 at the end, -99 for a null package. */
NELU_API int API_FirstField(MsgPackage* pkg);
NELU_API int API_NextField(MsgPackage* pkg);

/* Getters convert between types and return `def` when the field is absent. */
NELU_API char API_GFChar(MsgPackage* pkg, int id, char def);
NELU_API int API_GFInt(MsgPackage* pkg, int id, int def);
NELU_API uint64_t API_GFULong(MsgPackage* pkg, int id, uint64_t def);
NELU_API double API_GFDouble(MsgPackage* pkg, int id, double def);
/* Text form of the field into buf; for a string field the stored length is
 * returned and no NUL is written. */
NELU_API int API_GFString(MsgPackage* pkg, int id, char* buf, int size);
/* 1 and *out filled when the field holds a date-time, else 0. */
NELU_API int API_GFDateTime(MsgPackage* pkg, int id, tagDateTime* out);

/* Setters: 0; -1 when the field dictionary refuses the type (checked before
 * the null check); -99 for a null package; -2 for the special cases of the
 * text and date-time setters. */
NELU_API int API_SFChar(MsgPackage* pkg, int id, char v);
NELU_API int API_SFInt(MsgPackage* pkg, int id, int v);
NELU_API int API_SFULong(MsgPackage* pkg, int id, uint64_t v);
NELU_API int API_SFDouble(MsgPackage* pkg, int id, double v, int precision);
NELU_API int API_SFString(MsgPackage* pkg, int id, const char* s, int len);
NELU_API int API_SFDateTime(MsgPackage* pkg, int id, const tagDateTime* dt);

/* ---- Connections ---------------------------------------------------------- */

/* encrypt: 1 = cipher negotiated at login; compress: non-zero = LZO bodies;
 * reserved: ignored; tcp_cpu / udp_cpu: processors for the receive threads
 * (negative = not pinned); auto_drive: 1 = library thread, 0 = the caller
 * drives reception with API_RunEvent. Null when not initialised. */
NELU_API ExchangeConnection* API_CreateExchgConnection(int encrypt, int compress, int reserved,
                                                       int tcp_cpu, int udp_cpu, int auto_drive);
/* TCP keep-alive, applied at the next connect: 0; -1 when a value is <= 0. */
NELU_API int API_SetConnectionOpt(ExchangeConnection* conn, int keep_idle, int keep_interval,
                                  int keep_count);
/* Connects to an IPv4 address; wait_ms bounds the TCP connect. `text` must be
 * given; its first byte is set to 0. 0, 3000, 3027 or 3035. */
NELU_API int API_Connect(ExchangeConnection* conn, const char* address, int port, int wait_ms,
                         char* text);
NELU_API int API_Connected(ExchangeConnection* conn);
NELU_API void API_DisConnect(ExchangeConnection* conn);
NELU_API void API_FreeExchgConnection(ExchangeConnection* conn);
/* Blocks until the answer or the time-out (seconds). *answer (when given) is
 * set to the connection-owned answer package, or null. */
NELU_API int API_Login(ExchangeConnection* conn, MsgPackage* pkg, double timeout_s,
                       MsgPackage** answer);
NELU_API int API_Logout(ExchangeConnection* conn, MsgPackage* pkg, double timeout_s,
                        MsgPackage** answer);
NELU_API int API_Send(ExchangeConnection* conn, MsgPackage* pkg);
/* 0 not connected, 1 link not negotiated, 2 not logged in on the flow,
 * 3 logged in. */
NELU_API int API_GetDataFlowStatus(ExchangeConnection* conn, int flow);
NELU_API void API_SetCloseCallBack(ExchangeConnection* conn, CloseCallBack fn, void* arg);
NELU_API void API_SetErrorCallBack(ExchangeConnection* conn, ErrorCallBack fn, void* arg);
NELU_API void API_SetRecvCallBack(ExchangeConnection* conn, RecvCallBack fn, void* arg);
/* Caller-driven mode: one turn of the receive loop, never waiting. 0 = done;
 * -1 = the link closed during this call; 3000; 3029. */
NELU_API int API_RunEvent(ExchangeConnection* conn);

/* ---- Extensions -------------------------------------------------------------
 * Functions beyond the API_ set, named nelu_. Their defaults leave a caller
 * that never calls them exactly where it was. Each may be called from any
 * thread, callback threads included; none of them blocks beyond a short
 * internal lock, none keeps a pointer it was given, and none lets an
 * exception escape. A null connection gives NELU_ERR_NULL_ARGUMENT (3000).
 */

/* Why a link closed, as nelu_close_reason reports it. */
enum {
    NELU_CLOSE_NONE = 0,        /* no link of this connection has closed yet */
    NELU_CLOSE_BY_CALLER = 1,   /* API_DisConnect, API_Connect on an open link, or the free */
    NELU_CLOSE_BY_PEER = 2,     /* the gateway ended the link in order */
    NELU_CLOSE_RESET = 3,       /* the link failed on receive (reset, ...): the system error */
    NELU_CLOSE_HEARTBEAT = 4,   /* the gateway stayed silent past the heartbeat time-out */
    NELU_CLOSE_MALFORMED = 5,   /* received bytes were not a valid message: the reader's code */
    NELU_CLOSE_SEND_FAILED = 6, /* a send (package, heartbeat, link key) failed */
    NELU_CLOSE_SEND_STALLED = 7 /* a send made no progress within nelu_set_send_timeout */
};

/* Why the last link of `conn` closed: a NELU_CLOSE_ code (NELU_CLOSE_NONE
 * while none has closed), and its explanation into `text` (NUL-terminated,
 * cut to size - 1 bytes; nothing is written when `text` is null or `size` is
 * 0 or less). The first cause of a close counts: a send that fails and so
 * closes the link reports the failed send. The reason stays until the next
 * link of the connection closes. The close callback's code and text are not
 * changed by this. */
NELU_API int nelu_close_reason(ExchangeConnection* conn, char* text, int size);

/* The last failure on `conn` with the text that explains it: the code that
 * the failing call returned or the error callback received (0 while there
 * was none), its text into `text` as for nelu_close_reason. Noted are
 * failed connects (with the system error), refused link negotiations (with
 * the gateway's refusal text), refused logins and logouts (with the
 * exchange's error text), login, logout and negotiation waits that timed out
 * or ended because the link closed, failed or stalled sends, and every
 * report of the error callback. Refusals of the call checks themselves
 * (3001, 3018, 3024, ...) are not noted: their code says it all. */
NELU_API int nelu_last_error(ExchangeConnection* conn, char* text, int size);

/* Bounds every write on the link of `conn` (packages, login frames,
 * heartbeats): a write that makes no progress for `ms` milliseconds gives up,
 * the link is closed (close reason NELU_CLOSE_SEND_STALLED) and API_Send
 * returns NELU_ERR_SHORT_SEND (3016). 0, the default, means no bound: a
 * gateway that stops reading blocks API_Send until the link closes. Takes
 * effect at the next write. 0, -1 for a negative `ms` (nothing changed),
 * 3000. */
NELU_API int nelu_set_send_timeout(ExchangeConnection* conn, int ms);

/* The UDP port of the market-data receiver of `conn` (1..65535), used instead
 * of the port in APIConfig.dat in the working directory; 0, the default,
 * goes back to APIConfig.dat. Takes effect when the receiver starts next (at
 * the next market-data login). 0, -1 for a port outside 0..65535 (nothing
 * changed), 3000. */
NELU_API int nelu_set_market_data_port(ExchangeConnection* conn, int port);

#ifdef __cplusplus
}
#endif

#endif /* NELUFTDAPI_H */
