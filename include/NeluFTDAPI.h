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
 * All three receive the argument given at registration first. Register them
 * before API_Connect and do not change them while the connection is
 * connected: the library's threads read them without a lock.
 *
 * They run on the connection's receive thread (or the API_RunEvent caller):
 * answers, notices and the close and error reports of the TCP link.
 * Market-data packages and market-data errors run on the market-data thread
 * instead, so the receive and error callbacks can run on two threads at once
 * and must be safe for that. Inside a callback: API_Send works (it may
 * block, see API_Send); API_Connect, API_Login and API_Logout return 3027;
 * API_DisConnect closes without waiting; API_FreeExchgConnection frees
 * nothing. `text` is valid only during the call. */
/* The link closed: code 1, text "Connection Closed". Runs once per link, on
 * the receive thread (or the API_RunEvent caller), after the data-flow
 * statuses were reset. */
typedef void (*CloseCallBack)(void* arg, ExchangeConnection* conn, int code, const char* text);
/* A failure that arose on a library thread (e.g. 3014 for received bytes
 * that are no valid message, 3015 for an answer this version cannot
 * translate, 4003 / 4004 for the market-data receiver), after the log line
 * "System Error Code=%d,Text=%s". */
typedef void (*ErrorCallBack)(void* arg, ExchangeConnection* conn, int code, const char* text);
/* One received package (PID 0x10000 + TID, field 6 'Y' while more packages
 * of the same answer follow, field 185 the current data flow). The package
 * belongs to the library and is valid only during the call: API_Copy it to
 * keep it; do not free it or keep its pointer. The return value is ignored. */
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
 * the null check); -99 for a null package (or a null text with a non-zero
 * length). -2 cases: API_SFString with a length above 65534 (nothing
 * stored) or an empty text for an absent field (nothing stored);
 * API_SFDateTime with a value that is no valid time at or after 1970-01-01
 * 00:00:00 UTC (stored as given all the same). */
NELU_API int API_SFChar(MsgPackage* pkg, int id, char v);
NELU_API int API_SFInt(MsgPackage* pkg, int id, int v);
NELU_API int API_SFULong(MsgPackage* pkg, int id, uint64_t v);
NELU_API int API_SFDouble(MsgPackage* pkg, int id, double v, int precision);
NELU_API int API_SFString(MsgPackage* pkg, int id, const char* s, int len);
NELU_API int API_SFDateTime(MsgPackage* pkg, int id, const tagDateTime* dt);

/* ---- Connections ----------------------------------------------------------
 * A connection is the caller's from API_CreateExchgConnection until
 * API_FreeExchgConnection. Its functions may be called from any thread
 * unless noted; Login, Logout and Send of one connection are serialised
 * (a send waits while a login or logout waits for its answer). Packages
 * passed in stay the caller's; the library keeps no pointer to them after
 * the call. Every function returns 3000 (or its neutral value) for a null
 * connection or required pointer. */

/* encrypt: 1 = cipher negotiated at login; compress: non-zero = LZO bodies;
 * reserved: ignored; tcp_cpu / udp_cpu: processors for the receive threads
 * (negative = not pinned); auto_drive: 1 = library thread, 0 = the caller
 * drives reception with API_RunEvent. Null when not initialised. Does not
 * block. */
NELU_API ExchangeConnection* API_CreateExchgConnection(int encrypt, int compress, int reserved,
                                                       int tcp_cpu, int udp_cpu, int auto_drive);
/* TCP keep-alive, applied at the next connect: 0; -1 when a value is <= 0. */
NELU_API int API_SetConnectionOpt(ExchangeConnection* conn, int keep_idle, int keep_interval,
                                  int keep_count);
/* Connects to an IPv4 address; wait_ms bounds the TCP connect. `text` must be
 * given; its first byte is set to 0. Not on a callback thread (3027). An open
 * link is closed first, and the call waits for its receive loop to stop (up
 * to one 500 ms receive wait) and for calls still inside the old link's
 * session, such as a login waiting for its answer; sends of other threads
 * that checked the old link fail with 3016 and never reach the new link.
 * Each connect makes a new session: the previous answer packages are freed.
 * 0 connected (auto-drive: the receive thread runs); 3000; 3027; 3035 the TCP
 * connection could not be made (the connection is then closed and can be
 * connected again). */
NELU_API int API_Connect(ExchangeConnection* conn, const char* address, int port, int wait_ms,
                         char* text);
/* 1 from a successful connect until the link's close processing, else 0. */
NELU_API int API_Connected(ExchangeConnection* conn);
/* Closes the link. Off the callback threads it waits until the receive loop
 * ran the close processing (the close callback); on a callback thread it
 * returns at once and the loop closes on its next turn. In caller-driven mode
 * the close processing runs in the next API_RunEvent. */
NELU_API void API_DisConnect(ExchangeConnection* conn);
/* Closes the link, waits for the receive thread and frees the connection and
 * everything it owns (session, answer packages). No other thread may be
 * inside a call on it, and the handle is invalid afterwards. On a callback
 * thread it logs the refusal and frees nothing. */
NELU_API void API_FreeExchgConnection(ExchangeConnection* conn);
/* Logs in on the data flow in field 185 (0..6) with the user id in field 221
 * and the protocol version in field 155. Not on a callback thread; in
 * caller-driven mode another thread must keep calling API_RunEvent meanwhile.
 * On an enciphered link that is not yet negotiated it first sends the link
 * negotiation (link key in field 2) and waits up to the time-out for its
 * answer, then sends the login and waits up to the time-out again (seconds,
 * as whole ms). *answer (when given) is set to the session's login answer,
 * or null; it stays valid until the next login, reconnect or free and must
 * not be freed. The request package may be changed (its PID, fields 184 and
 * 185). Results: 0 logged in; 3000; 3027; 3001 not connected; 4001 protocol
 * version 1; 3018 data flow; 3020 empty user id; 3019 a flow is logged in
 * already; 3002 the link key could not be sent (also for a key not 8 to 30
 * bytes long); 3003 no negotiation answer in time; 1 negotiation refused;
 * 3004 the login could not be sent (also after an internal failure, logged
 * with the export's name); 3005 no login answer in time; any other value is
 * the exchange's own error code from the answer (field 77). */
NELU_API int API_Login(ExchangeConnection* conn, MsgPackage* pkg, double timeout_s,
                       MsgPackage** answer);
/* Logs out of the data flow in field 185; blocks up to the time-out for the
 * answer. Not on a callback thread. *answer as for API_Login (the logout
 * answer). Results: 0; 3000; 3027; 3018 data flow; 3006 that flow is not
 * logged in; 3007 the logout could not be sent (also after an internal
 * failure); 3008 no answer in time; else the exchange's error code. */
NELU_API int API_Logout(ExchangeConnection* conn, MsgPackage* pkg, double timeout_s,
                        MsgPackage** answer);
/* Sends a request on data flow 0. Any thread, callback threads included.
 * Sets field 184 (sequence number) to 1 when absent and field 185 to the
 * current data flow in the caller's package. Blocks while the socket does
 * not take the frame: a gateway that stops reading blocks it until the link
 * closes (or nelu_set_send_timeout ends the wait), and other senders of the
 * same connection wait behind it. Results: 0 sent (written to the socket);
 * 3000; 3024 no PID, or a login / logout PID; 3025 no fields; 3009 not
 * logged in on data flow 0; 3028 no flow-control credit for a counted
 * request; 3015 this version cannot translate the package; 3010 the frame
 * could not be written (also after an internal failure); 3016 the write
 * failed, which closes the link, or the link was replaced by a connect on
 * another thread after this send checked it. */
NELU_API int API_Send(ExchangeConnection* conn, MsgPackage* pkg);
/* 0 not connected or flow > 6 (only the low 8 bits of `flow` count), 1 link
 * not negotiated, 2 not logged in on the flow, 3 logged in. Does not
 * block. */
NELU_API int API_GetDataFlowStatus(ExchangeConnection* conn, int flow);
/* Register before API_Connect (see Callbacks); a null function removes the
 * callback. Each registration is logged. */
NELU_API void API_SetCloseCallBack(ExchangeConnection* conn, CloseCallBack fn, void* arg);
NELU_API void API_SetErrorCallBack(ExchangeConnection* conn, ErrorCallBack fn, void* arg);
NELU_API void API_SetRecvCallBack(ExchangeConnection* conn, RecvCallBack fn, void* arg);
/* Caller-driven mode: one turn of the receive loop, never waiting: it hands
 * received bytes to the session, runs the callbacks on this thread and the
 * heartbeat and silence checks. One thread at a time; the calling thread is
 * a callback thread of the connection from then on (3027 for its own
 * API_Connect, API_Login and API_Logout). 0 = done; -1 = the link closed
 * during this call (the close callback ran); 3000; 3029 not initialised,
 * auto-driven or not connected. */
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
