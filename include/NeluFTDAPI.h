/*
 * NeluFTDAPI: client library for an exchange's trading system.
 *
 * One header for C and C++ callers. Every function is a plain C function that
 * never lets an exception escape and never dereferences a null handle.
 *
 * Each function below states which thread may call it, whether and how long
 * it blocks, who owns the pointers it takes and gives, and its results. The
 * rules they share:
 *
 * Threads
 *  - API_Init and API_Stop are called from one thread while no other export
 *    runs. Every other function may be called from any thread.
 *  - A package is used by one thread at a time. A connection may be used by
 *    several threads at once (sending from many threads is the usual case),
 *    except that its API_FreeExchgConnection runs alone (no other call on
 *    that connection may be in progress or follow) and that its API_Connect
 *    calls do not overlap one another.
 *  - Callback threads. The callbacks of a connection run on library threads:
 *    the connection's receive thread (auto-drive) or the thread inside
 *    API_RunEvent (caller-driven) for answers, notices, errors and the close;
 *    the market-data thread for market data and its errors. So the receive
 *    and error callbacks can run on two threads at once, and must be safe
 *    for that.
 *    The thread that last ran the connection's receive loop, and its
 *    market-data thread, count as callback threads of that connection: there
 *    API_Connect, API_Login and API_Logout return NELU_ERR_CALLBACK_THREAD
 *    (3027), API_DisConnect closes the link without waiting for it, and
 *    API_FreeExchgConnection frees nothing. API_Send may be called there.
 *  - A call that blocks on one connection holds up no other connection.
 *
 * Ownership
 *  - Connections and packages that the caller creates are the caller's; give
 *    them back with API_FreeExchgConnection / API_FreePackage, once.
 *  - Packages handed to the receive callback belong to the library and are
 *    valid only during the call; API_Copy one into a package of your own to
 *    keep it. Never free them.
 *  - The answer packages returned by API_Login / API_Logout belong to the
 *    connection; they stay valid until the next login / logout, reconnect or
 *    free. Never free them.
 *  - Texts handed to the callbacks are valid only during the call.
 *  - No function keeps a pointer the caller passed in after it returns,
 *    except the callback functions and their arguments.
 *
 * Results
 *  - Connection functions return NELU_OK (0) or one of the NELU_ codes
 *    below; API_Login and API_Logout also pass on the exchange's own non-zero
 *    error code from its answer. Small values belong to single functions and
 *    are given with each:
 *      -1   API_GetVersion: buffer too small; API_Now: null record or no
 *           clock; API_SetConnectionOpt: a value 0 or negative; API_RunEvent:
 *           the link closed during the call; package setters: the field
 *           dictionary refuses the type; API_FirstField / API_NextField: no
 *           (more) field
 *      -2   package setters: the value cannot be stored (API_SFDateTime:
 *           stored, but not a valid time since 1970)
 *      -99  package setters and iteration: null package
 *      1, 2 API_Copy: a null handle, an empty source
 *      8    API_GetVersion: the version text was written
 *    API_GetPID gives NELU_NO_PID for a null package or one without PID.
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
 * below and the names and texts of nelu_result_name / nelu_result_text; a
 * caller may also build its own table from it:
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
    X(NELU_ERR_UDP_THREAD, 4004, "the market-data receive thread could not be started")         \
    X(NELU_ERR_FLOW_GAP, 4005,                                                                  \
      "a sequenced flow's numbers are not continuous (a gap, or numbers that fell back)")       \
    X(NELU_ERR_FLOW_STORE, 4006,                                                                \
      "the flow store cannot be used: in use, corrupt, or of another account or gateway")

#define NELU_RESULT_ENUM_ROW(name, value, text) name = value,
enum { NELU_RESULT_CODES(NELU_RESULT_ENUM_ROW) NELU_RESULT_CODES_END_ };
#undef NELU_RESULT_ENUM_ROW

/* ---- Callbacks ------------------------------------------------------------
 * All three receive first the argument given at registration (the library
 * only passes it on), then the connection they belong to. Set them with
 * API_Set...CallBack before API_Connect: registration is a plain store, and
 * a receive loop that runs meanwhile may see the new function with the old
 * argument. A callback should return soon: the receive loop (heartbeats and
 * silence checks included) waits for it. Inside a callback see "Callback
 * threads" above. "The receiving thread" below is the connection's receive
 * thread, or the thread inside API_RunEvent. */

/* Runs once per close of the link: on the receiving thread that noticed the
 * close, or, for a caller-driven connection whose open link API_Connect
 * replaces, on the thread calling API_Connect. code is always 1 and text
 * "Connection Closed". Login states are cleared before it runs. */
typedef void (*CloseCallBack)(void* arg, ExchangeConnection* conn, int code, const char* text);
/* Reports a failure that no call can return: NELU_ERR_BAD_MESSAGE (3014,
 * the link is closed next), NELU_ERR_UNKNOWN_PACKAGE (3015, the package is
 * dropped, the link stays up) on the receiving thread; NELU_ERR_UDP_PORT
 * (4003) on the market-data thread; NELU_ERR_UDP_THREAD (4004) on the
 * receiving thread. The report is logged first. */
typedef void (*ErrorCallBack)(void* arg, ExchangeConnection* conn, int code, const char* text);
/* One received package. Answers and notices come on the receiving thread
 * and only while the connection's current data flow is logged in; market
 * data comes on the market-data thread while its receiver runs (from the
 * market-data login to its logout or the close): both threads can be inside
 * the callback at once. The package belongs to the library and is valid
 * only during the call: it is cleared or reused right after (copy it with
 * API_Copy to keep it; never free it). Field 185 holds the data flow of the
 * login in force; in answers and notices field 6 is 'Y' while more packages
 * of the same answer follow and 'N' on the last one. The returned value is
 * ignored. */
typedef int (*RecvCallBack)(void* arg, ExchangeConnection* conn, MsgPackage* pkg);

/* ---- Library frame -------------------------------------------------------- */

#ifndef _WIN32
/* Packed version number: major in the most significant byte ("2.2.1.7" gives
 * 0x02020107). Set by API_Init; read only. */
extern NELU_API uint32_t API_INNER_VERSION;
#endif

/* Opens the log file in the directory `log_dir` (read during the call only)
 * and starts the one-second tick that all connection timing uses. Call it
 * first, from one thread, while no other export runs; it does not block
 * beyond opening the file. 1 = initialised, also when it already was (then
 * `log_dir` is ignored and nothing changes); 0 = failed (null or unusable
 * directory): connections and packages cannot be created. */
NELU_API int API_Init(const char* log_dir);
/* Stops the tick and closes the log; nothing when not initialised. Call it
 * from one thread while no other export runs. Connections and packages are
 * left as they are, but their heartbeats and silence checks stop with the
 * tick and nothing more is logged: free connections first. */
NELU_API void API_Stop(void);
/* Any thread, never blocks. Writes "2.2.1.7" and its NUL (8 bytes) into
 * `buf` and returns 8 (*size unchanged); -1 when *size is below 8 (then *size
 * = 8, `buf` untouched); 0 when a pointer is null. Does not need API_Init. */
NELU_API int API_GetVersion(char* buf, unsigned* size);
/* Any thread, never blocks. Fills `now` with the local time, microseconds
 * included: 0; -1 for a null record or an unreadable clock. */
NELU_API int API_Now(tagDateTime* now);

/* ---- Packages --------------------------------------------------------------
 * Any thread may call these, callback threads included, as long as one
 * package is used by one thread at a time. None blocks beyond a short lock of
 * the shared package and field pools. A field id is an int of
 * which only the low 16 bits count (65536 + 1 is field 1). A null package
 * gives the fixed result named with each function and is never touched. */

/* A new empty package (no PID, no field), the caller's until
 * API_FreePackage. Null while the library is not initialised. */
NELU_API MsgPackage* API_AllocPackage(void);
/* Destroys a package of API_AllocPackage; null does nothing. Never give it a
 * package the library handed out (receive callback, login or logout answer),
 * nor one that another thread still uses. */
NELU_API void API_FreePackage(MsgPackage* pkg);
/* The PID; NELU_NO_PID for a null package or one without PID. */
NELU_API int API_GetPID(MsgPackage* pkg);
/* Sets the PID, which also decides whether API_Send counts the package
 * against the connection's credits. Null: nothing. */
NELU_API void API_SetPID(MsgPackage* pkg, int pid);
/* Field type 0..6 (NELU_FT_); 0 for a null package or an absent field. */
NELU_API int API_GetFieldType(MsgPackage* pkg, int id);
/* 1 when the package is null or the field absent, else 0. */
NELU_API int API_FieldIsNull(MsgPackage* pkg, int id);
/* Removes one field. Null: nothing. */
NELU_API void API_ClearField(MsgPackage* pkg, int id);
/* Removes every field; the PID stays. Null: nothing. */
NELU_API void API_ClearAll(MsgPackage* pkg);
/* Makes dst a copy of src: dst's own fields are removed, then src's PID and
 * fields are copied. src is only read, but its field iteration
 * (API_FirstField / API_NextField) starts over. 0; 1 when a handle is null;
 * 2 when src has no field (dst unchanged). The usual way to keep a package of
 * the receive callback. */
NELU_API int API_Copy(MsgPackage* dst, MsgPackage* src);
/* Iteration over the fields present at API_FirstField: a field id, -1 at
 * the end (or for an empty package), -99 for a null package. */
NELU_API int API_FirstField(MsgPackage* pkg);
NELU_API int API_NextField(MsgPackage* pkg);

/* Getters convert between types and return `def` when the package is null
 * or the field absent. */
NELU_API char API_GFChar(MsgPackage* pkg, int id, char def);
NELU_API int API_GFInt(MsgPackage* pkg, int id, int def);
NELU_API uint64_t API_GFULong(MsgPackage* pkg, int id, uint64_t def);
NELU_API double API_GFDouble(MsgPackage* pkg, int id, double def);
/* Text form of the field into `buf` (the caller's, `size` bytes; `size` is
 * taken as unsigned, so a negative size means no limit). A string field is
 * copied as stored, without a NUL, and its stored length is returned even
 * when only `size` bytes fit. Any other type is written as text with its
 * NUL when it fits, and the text length + 1 is returned. A result above
 * `size` means the text was cut. 0 for a null package or buffer, an absent
 * field or a size of 0 (nothing written). */
NELU_API int API_GFString(MsgPackage* pkg, int id, char* buf, int size);
/* 1 and *out filled when the field holds a date-time; else 0 and *out
 * untouched (no conversion from other types; also 0 for a null pointer). */
NELU_API int API_GFDateTime(MsgPackage* pkg, int id, tagDateTime* out);

/* Setters store the setter's own type (the getters convert on reading) and
 * copy what they are given; they keep no pointer. Results:
 *    0  stored;
 *   -1  the field dictionary has another type for this id (ids below 265
 *       only); checked first, so also for a null package; nothing stored;
 *  -99  null package (for API_SFDateTime also a null date-time, for
 *       API_SFString a null text with a non-zero length); nothing stored;
 *   -2  API_SFString: `len` 0 on an absent field, or `len` above 65534;
 *       in a package whose PID gives it a fixed record layout (an order
 *       insert, for one): a value its record slot cannot take (a date-time
 *       into a slot of another kind or the reverse, an empty text into a
 *       number slot); nothing stored. API_SFDateTime also: not a valid time
 *       at or after 1970-01-01 00:00:00, such as a time of day without a
 *       date - that value IS stored all the same.
 * In a fixed-layout package a text longer than its slot is cut to the slot
 * and the cut is logged. */
NELU_API int API_SFChar(MsgPackage* pkg, int id, char v);
NELU_API int API_SFInt(MsgPackage* pkg, int id, int v);
NELU_API int API_SFULong(MsgPackage* pkg, int id, uint64_t v);
/* precision: decimals kept for the text form, held to 1..15. */
NELU_API int API_SFDouble(MsgPackage* pkg, int id, double v, int precision);
/* `len` bytes of `s` (any bytes, no NUL needed; `len` taken as unsigned). */
NELU_API int API_SFString(MsgPackage* pkg, int id, const char* s, int len);
NELU_API int API_SFDateTime(MsgPackage* pkg, int id, const tagDateTime* dt);

/* ---- Connections ---------------------------------------------------------- */

/* A new connection, the caller's until API_FreeExchgConnection; no link
 * yet, no thread started. Any thread, after API_Init; never blocks. Null
 * when the library is not initialised.
 *   encrypt     1 = the link is enciphered after a key negotiation that
 *               API_Login runs; 0 = plain. Use no other value.
 *   compress    non-zero = package bodies are LZO-compressed.
 *   reserved    ignored.
 *   tcp_cpu     processor for the receive thread; a pinned thread busy-polls
 *               (one processor fully used), negative = not pinned.
 *   udp_cpu     the same for the market-data thread.
 *   auto_drive  1 = a library thread receives; 0 = the caller receives with
 *               API_RunEvent. With any other value nothing receives. */
NELU_API ExchangeConnection* API_CreateExchgConnection(int encrypt, int compress, int reserved,
                                                       int tcp_cpu, int udp_cpu, int auto_drive);
/* TCP keep-alive of the next API_Connect: idle time, probe interval and
 * probe count (seconds on Linux, defaults 600, 30, 6; milliseconds on
 * Windows, defaults 60000, 1000, 60). Plain stores: call it before
 * API_Connect, not while another thread connects. Never blocks. 0; -1 when
 * a value is 0 or negative (nothing changed); 3000 null connection. */
NELU_API int API_SetConnectionOpt(ExchangeConnection* conn, int keep_idle, int keep_interval,
                                  int keep_count);
/* Opens the TCP link to the gateway at `address` (IPv4 dotted text, read
 * during the call) and `port` (low 16 bits), and a new session on it; then
 * API_Login. `text` is the caller's buffer of at least one byte: its first
 * byte is set to 0 before anything else, nothing more is written.
 * Thread: any but a callback thread of this connection (3027). Calls of
 * API_Connect on one connection must not overlap.
 * Blocks: for the TCP connect up to `wait_ms` (0 = no wait: 3035 unless the
 * connect completes at once; negative = no limit). On a connection whose
 * link is open it first closes that link and waits for the receive loop to
 * stop (at most one turn of about 0.5 s, plus the close callback it runs),
 * and for a login, logout or send still running on the old link to return
 * (the close ends their waits). Sends of other threads that checked the old
 * link fail with 3016 and never reach the new link.
 * Each connect starts afresh: the previous link's login and logout answer
 * packages are freed and the link must be logged in again.
 * Results: 0 = connected (API_Connected gives 1); 3000 null connection,
 * address or text; 3027 callback thread; 3035 the TCP connect failed or
 * timed out, or the receive thread could not be started (the connection is
 * closed and can connect again). */
NELU_API int API_Connect(ExchangeConnection* conn, const char* address, int port, int wait_ms,
                         char* text);
/* 1 from a successful API_Connect until the close of its link has been
 * processed (receive thread, or API_RunEvent), else 0; 0 for null. Any
 * thread, never blocks. */
NELU_API int API_Connected(ExchangeConnection* conn);
/* Closes the link. Any thread. Off the callback threads it then waits for
 * the receive loop to stop (at most one turn of about 0.5 s): on an
 * auto-driven connection the receive thread has run the close processing,
 * close callback included, when this returns. On a callback thread it only
 * closes the socket and returns. On a caller-driven connection the close
 * processing runs in the next API_RunEvent (which returns -1). Off the
 * callback threads, a disconnect that crosses an API_Connect on another
 * thread waits for that connect and then closes the link it opened. Null:
 * nothing. */
NELU_API void API_DisConnect(ExchangeConnection* conn);
/* Closes the link as API_DisConnect does, waits for the receive loop and
 * the market-data thread to end, and frees the connection with its login
 * and logout answers. Afterwards `conn` is gone: no other thread may be in a
 * call on it, and none may follow. On a callback thread of this connection
 * it logs the mistake and frees nothing. An auto-driven connection runs its
 * close callback on the receive thread before the free; a caller-driven one
 * runs none. Null: nothing. Packages the caller allocated stay the
 * caller's. */
NELU_API void API_FreeExchgConnection(ExchangeConnection* conn);
/* Logs in on the data flow in field 185 (0..6) of `pkg` with the user id in
 * field 221; on an enciphered connection whose link is not negotiated yet it
 * first negotiates the key (link key field 2, 8 to 30 bytes).
 * Thread: any but a callback thread of this connection (3027). A
 * caller-driven connection needs another thread calling API_RunEvent
 * meanwhile, since that thread receives the answers.
 * Blocks: until the answer arrives, the link's close is processed, or
 * `timeout_s` (seconds, truncated to whole milliseconds; 0 or less looks
 * once without waiting) has passed, for the negotiation and then again for
 * the login: up to twice the time-out on an enciphered link. A logout or
 * send still running on this connection is waited for first.
 * Pointers: `pkg` stays the caller's and is not kept; once the checks
 * have passed the library changes it: its PID (0 while negotiating, then
 * 22) and fields 184 (1 when absent) and 185. `answer` may be null; else
 * *answer is set to null first, in every case, and to the connection's
 * login answer package when that arrived (also when it refuses): read it,
 * never free it; it is valid until the next login, reconnect or free.
 * Results: 0 = logged in (API_GetDataFlowStatus gives 3 for the flow);
 * 3000 null connection or package; 3027; 3001 not connected; 4001 protocol
 * version (field 155) is 1; 3018 data flow missing or above 6; 3020 empty
 * user id; 3019 a data flow is logged in already; 3002 the link key could
 * not be sent (also a key not 8 to 30 bytes long); 3003 no negotiation
 * answer in time, or the link closed first; 1 the gateway refused the
 * negotiation; 3004 the login could not be sent (also after an internal
 * failure, logged with the export's name); 3005 no login answer in
 * time, or the link closed first; any other non-zero value is the
 * exchange's error code from the answer (field 77). */
NELU_API int API_Login(ExchangeConnection* conn, MsgPackage* pkg, double timeout_s,
                       MsgPackage** answer);
/* Logs out of the data flow in field 185 of `pkg`. Thread, blocking (one
 * wait of up to `timeout_s`, after any send still running on this
 * connection) and pointers as for API_Login: `pkg` gets PID 23 and fields
 * 184 and 185; *answer is null first and then the connection's logout
 * answer, valid until the next logout, reconnect or free.
 * Results: 0 = logged out; 3000; 3027; 3018 data flow missing or above 6;
 * 3006 that flow is not logged in; 3007 the logout could not be sent (also
 * after an internal failure); 3008 no logout answer in time, or the link
 * closed first; any other non-zero value is the exchange's error code from
 * the answer. */
NELU_API int API_Logout(ExchangeConnection* conn, MsgPackage* pkg, double timeout_s,
                        MsgPackage** answer);
/* Sends one request. Data flow 0 must be logged in.
 * Thread: any, callback threads included; many threads may send on one
 * connection at once, and they take turns.
 * Blocks: while another send or an API_Logout runs on this connection, and
 * in the write itself for as long as the gateway does not read: the write
 * waits for room in the socket (in waits of up to 2 s, retried without
 * limit) and holds the connection's send lock meanwhile, so other senders
 * and the heartbeats wait too. It ends when the bytes are out or the link
 * closes (API_DisConnect from another thread, the gateway closing), or
 * after the bound set with nelu_set_send_timeout (none by default). A
 * receive callback that sends while another thread's API_Logout waits
 * stalls both until that logout times out.
 * Pointers: `pkg` stays the caller's and is not kept after the return; the
 * library sets its field 185 to the data flow and field 184 to 1 when
 * absent.
 * Results: 0 = sent; 3000 null connection or package; 3024 no PID, or a
 * login (22) or logout (23) package; 3025 no field; 3009 data flow 0 not
 * logged in; 3028 no credit left for a counted request (one comes back with
 * the last package of an answer, or after 30 s without any); 3015 no
 * message for this PID; 3010 the package could not be encoded (also after
 * an internal failure); 3016 the write failed or came short, or the link
 * closed or was replaced meanwhile (the link it was checked on is closed; a
 * newer link is not touched);
 * 3026 a PID 0 (link key) package whose key is not 8 to 30 bytes long. A
 * failed send gives its credit back. */
NELU_API int API_Send(ExchangeConnection* conn, MsgPackage* pkg);
/* State of data flow `flow` (low 8 bits): 0 not connected, or a flow above
 * 6; 1 connected, link not negotiated; 2 not logged in on the flow; 3 logged
 * in. 0 for null. Any thread, never blocks. */
NELU_API int API_GetDataFlowStatus(ExchangeConnection* conn, int flow);
/* Register a callback with its argument (null function: none); the
 * argument is only passed back. Plain stores, logged: call them before
 * API_Connect, not while the link runs. Any thread, never block. */
NELU_API void API_SetCloseCallBack(ExchangeConnection* conn, CloseCallBack fn, void* arg);
NELU_API void API_SetErrorCallBack(ExchangeConnection* conn, ErrorCallBack fn, void* arg);
NELU_API void API_SetRecvCallBack(ExchangeConnection* conn, RecvCallBack fn, void* arg);
/* One turn of the receive loop of a caller-driven connection: receives what
 * has arrived (never waits for data), runs the callbacks of what it
 * received, sends a due heartbeat and checks for silence. The caller sets
 * the pace; heartbeats and silence checks happen only while it calls.
 * Thread: one thread at a time per connection. That thread becomes the
 * connection's callback thread (3027 for its own API_Connect, API_Login and
 * API_Logout) until another thread runs a turn.
 * Blocks: only for the callbacks it runs and for a heartbeat that waits
 * behind a blocked API_Send.
 * Results: 0 = turn done, link open; -1 = the link closed during this call
 * (close processing and close callback done; the next call gives 3029);
 * 3000 null connection; 3029 not initialised, auto-driven or not
 * connected. */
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

/* The name of a library result code ("NELU_ERR_CONNECT") and its text, the
 * rows of NELU_RESULT_CODES above; null for a code outside that table (an
 * exchange's own code, the small values of single functions). The texts are
 * static: never free them. Need no API_Init. */
NELU_API const char* nelu_result_name(int code);
NELU_API const char* nelu_result_text(int code);
/* The codes of NELU_RESULT_CODES in the table's order: writes up to `size` of
 * them into `codes` (none when `codes` is null) and returns how many there
 * are. Needs no API_Init. */
NELU_API int nelu_result_codes(int* codes, int size);

/* Keeps, in the small file at `path`, the last sequence number delivered on
 * each sequenced data flow (1 to 6) of `conn`, so that a restarted process
 * resumes where it left off. With a store set, a login on flow 1 to 6 whose
 * package has no field 184 asks for the last number + 1 (1 when none is
 * known; the package is left without field 184 afterwards); a package whose
 * number (field 184) is not above the last one delivered is not delivered
 * again (counted, logged once); a number is recorded once the receive
 * callback has returned for it, so a process killed in the callback gets
 * that package again and no other; a gap, or numbers that the gateway's
 * login answer shows to have fallen back, reach the error callback as
 * NELU_ERR_FLOW_GAP (4005) and the package is delivered. The file survives
 * the process being killed at any instant. It names the user id and the
 * gateway of the first login: a login by another user id or at another
 * gateway address is refused with NELU_ERR_FLOW_STORE (4006), as is a corrupt
 * file; the reason is in nelu_last_error. Set it before API_Connect. A null
 * or empty `path` closes the store (the numbers stay in memory).
 * Results: 0; NELU_ERR_FLOW_STORE (4006) when the file cannot be opened, is
 * in use by another connection or process, is not a flow store or is
 * corrupt, or when `conn` is connected (the reason in nelu_last_error);
 * 3000. */
NELU_API int nelu_set_flow_store(ExchangeConnection* conn, const char* path);

/* ---- Reconnection ------------------------------------------------------------
 * Off by default: a connection that never calls nelu_set_reconnect behaves
 * as without these functions. */

/* Events of the link callback. */
enum {
    NELU_LINK_BACK = 1,   /* connected again, and logged in again when a login was in force */
    NELU_LINK_STOPPED = 2 /* reconnection stopped: the re-login or negotiation was refused */
};
/* Runs on a library thread: the connection's reconnection thread
 * (auto-drive) or the thread inside API_RunEvent (caller-driven), which
 * counts as a callback thread of the connection. NELU_LINK_BACK gives code 0;
 * NELU_LINK_STOPPED the refusal's result code (the exchange's error code, or
 * 1 for a refused negotiation) and its text. The text is valid only during
 * the call. */
typedef void (*NeluLinkCallBack)(void* arg, ExchangeConnection* conn, int event, int code,
                                 const char* text);

/* After a close that the caller did not ask for (the gateway closed or reset
 * the link, heartbeat silence, malformed input, a failed or stalled send; not
 * API_DisConnect, API_FreeExchgConnection, API_Connect on an open link or
 * API_Stop), connect again to the address and port of the last successful
 * API_Connect, first after about `first_ms` ms, then after twice as long each
 * time up to `max_ms` (each wait jittered down to half of it), and, when a
 * login was in force, log in again with a copy of the package of the last
 * successful API_Login (made while reconnection was on; cleansed when
 * replaced, after a logout, a disconnect or the free). The close callback
 * runs for each loss as without reconnection; the link callback says when the
 * link is back. A refused re-login stops reconnecting (NELU_LINK_STOPPED, and
 * nelu_last_error gives the refusal) until the next API_Connect. API_Send
 * during an outage returns 3009 at once. API_DisConnect,
 * API_FreeExchgConnection and API_Connect end a wait or an attempt in
 * progress; after API_Stop no further attempt is made. Auto-driven: the
 * attempts run on a thread of the connection. Caller-driven: they are made
 * inside API_RunEvent, which during an outage returns 0 instead of 3029
 * (the re-login itself runs on a short-lived thread while API_RunEvent reads
 * its answers). `first_ms` 0 switches it off. With reconnection set (as with
 * nelu_set_flow_store), a login on a sequenced flow (1 to 6) whose package
 * has no field 184 asks for the number after the last one delivered, and a
 * package whose number is not above it is not delivered again, so a healed
 * link neither repeats nor skips. 0; -1 for a negative value (nothing
 * changed); 3000. Set it before API_Login. */
NELU_API int nelu_set_reconnect(ExchangeConnection* conn, int first_ms, int max_ms);
/* Registers the link callback (null: none) and its argument; a plain store,
 * logged. 0; 3000. */
NELU_API int nelu_set_link_callback(ExchangeConnection* conn, NeluLinkCallBack fn, void* arg);

/* One request that was still waiting for the last package of its answer
 * (field 6 'N') when its link closed: its PID and its sequence number (field
 * 184 as sent, 1 when the caller gave none). */
typedef struct NeluUnanswered {
    int pid;
    int seq_no;
} NeluUnanswered;
/* Requests kept per link; beyond it the oldest are forgotten (but counted). */
#define NELU_UNANSWERED_MAX 256
/* The requests sent on the last link that closed whose answer had not come:
 * their number (forgotten ones included; 0 before any close), the oldest
 * min(number, size, NELU_UNANSWERED_MAX) of them into `out` in the order they
 * were sent (nothing when `out` is null). Every request sent with API_Send
 * counts, counted or not. The credits are not changed by this. */
NELU_API int nelu_unanswered(ExchangeConnection* conn, NeluUnanswered* out, int size);

/* Every field of `pkg` in one buffer (the field list form), for callers that
 * pay for each call. Little-endian: i32 PID; u32 n; n u16 field ids in the
 * order of API_FirstField / API_NextField; n u8 type codes (NELU_FT_); n u32
 * offsets from the start of the buffer, one per field, to its value: CHAR 1
 * byte; INT and INT64 i64; DOUBLE an IEEE double and a u8 precision; STRING
 * a u16 length and the bytes; DATETIME the 11 bytes of tagDateTime; NONE
 * nothing. Returns the size of the form; it is
 * complete in `out` only when that is at most `size` (else the buffer holds
 * a part). -99 for a null package. The iteration of API_FirstField is not
 * touched. */
NELU_API int nelu_package_fields(MsgPackage* pkg, unsigned char* out, int size);

/* Flags of nelu_package_set_fields. */
enum {
    /* Store the values as typed, without the field dictionary's check, an
     * empty text making its field: for rebuilding a package from its field
     * list form. */
    NELU_FIELDS_AS_HELD = 1
};

/* Sets many fields of `pkg` from `size` bytes at `in`, entries one after
 * the other: u16 field id, u8 type code, value as in nelu_package_fields
 * (INT takes a value of 32 bits, DOUBLE's precision is clamped to 1..15).
 * Each entry is checked and stored as its API_SF export does it (INT64 as
 * API_SFULong); a date-time before 1970 is stored. Stops at
 * the first entry that stores nothing and returns that setter's result
 * (-1 refused by the dictionary, -2 nothing stored), -3 for an entry that
 * is malformed or runs past `size`, -99 for a null package; 0 when all are
 * stored. `stored` (may be null) receives the count of entries stored. */
NELU_API int nelu_package_set_fields(MsgPackage* pkg, const unsigned char* in, int size, int flags,
                                     int* stored);

/* What nelu_send_batch did: the packages sent, from the first, and for a
 * package whose fields were refused the index of the refused entry among
 * its entries (-1 otherwise). */
typedef struct NeluBatchResult {
    int sent;
    int entry;
} NeluBatchResult;
/* Sends the packages packed in `size` bytes at `in`, one after the other,
 * each built in `pkg` (the caller's scratch package, cleared for each; its
 * PID and fields are the last package's afterwards) and sent with API_Send.
 * A package is an i32 PID, a u32 size and that many bytes of entries as
 * nelu_package_set_fields takes them (checked by the dictionary). Stops at
 * the first package whose fields are refused or whose send fails and
 * returns that result (nelu_package_set_fields' or API_Send's; the packages
 * after it are not sent); 0 when every one was sent. -3 when a package's
 * size runs past `size` (nothing sent), 3000 for a null connection, package
 * or buffer. `result` (may be null) tells how far it went. Threads and
 * blocking as for API_Send, once per package. */
NELU_API int nelu_send_batch(ExchangeConnection* conn, MsgPackage* pkg, const unsigned char* in,
                             int size, NeluBatchResult* result);

/* A queue of received packages in their field list form, for a reader that
 * takes them in batches (an interpreter binding that would otherwise run
 * code of its own on the library's threads for every package). Give
 * nelu_inbox_receive to API_SetRecvCallBack with the inbox as its argument;
 * the inbox must outlive the connection's callbacks (free it after
 * API_FreeExchgConnection). Thread-safe. `limit` bounds the packages it
 * counts (0: no bound): those held and those taken but not yet reported
 * consumed. A package finding it full waits up to `wait_ms` on the library's
 * thread for room, then is dropped and counted. */
typedef struct NeluInbox NeluInbox;
/* A new, open, empty inbox with that bound and wait; null when out of memory. */
NELU_API NeluInbox* nelu_inbox_create(int limit, int wait_ms);
/* Frees an inbox and what it holds; no call may be using it. Null: nothing. */
NELU_API void nelu_inbox_free(NeluInbox* inbox);
/* Changes the bound and the wait (0 for each: none), for packages from now on. */
NELU_API void nelu_inbox_set(NeluInbox* inbox, int limit, int wait_ms);
/* The receive callback that stores each package into the inbox given as
 * its argument (as a RecvCallBack); returns 0. */
NELU_API int nelu_inbox_receive(void* inbox, ExchangeConnection* conn, MsgPackage* pkg);
/* Reports `consumed` packages of earlier takes as consumed, waits up to
 * `timeout_ms` (-1: no bound) for a package, then moves as many as fit into
 * `out`, each as a u32 length and its field list form. Returns the bytes
 * written; 0 when none came in time; -1 once the inbox is closed and empty;
 * more than `size` when the first package does not fit (its entry's size;
 * nothing taken). This call blocks; the others do not. */
NELU_API int nelu_inbox_take(NeluInbox* inbox, unsigned char* out, int size, int timeout_ms,
                             int consumed);
/* Closes the inbox: the readers wake, take what is left and then get -1. */
NELU_API void nelu_inbox_close(NeluInbox* inbox);
/* Opens a closed inbox again: packages come in and readers wait again. */
NELU_API void nelu_inbox_reopen(NeluInbox* inbox);
/* The packages the inbox counts against its bound (see above). */
NELU_API int nelu_inbox_count(NeluInbox* inbox);
/* Packages dropped so far, and the PID of the last of them into `last_pid`. */
NELU_API long long nelu_inbox_dropped(NeluInbox* inbox, int* last_pid);

#ifdef __cplusplus
}
#endif

#endif /* NELUFTDAPI_H */
