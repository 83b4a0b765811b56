// Connection exports: each checks its arguments, gives its fixed results
// and forwards to the connection. No exception leaves an export.
#include <climits>
#include <cmath>

#include "NeluFTDAPI.h"
#include "api/ExportGuard.h"
#include "frame/Library.h"
#include "net/ExchangeConnection.h"

namespace {

// Seconds given by the caller become whole milliseconds, truncated toward
// zero; values outside the int range are held at its ends.
int SecondsToMs(double seconds) {
    double ms = std::trunc(seconds * 1000.0);
    if (!(ms == ms)) return 0;
    if (ms >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (ms <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(ms);
}

}  // namespace

extern "C" NELU_API ExchangeConnection* API_CreateExchgConnection(int encrypt, int compress,
                                                                  int reserved, int tcp_cpu,
                                                                  int udp_cpu, int auto_drive) {
    (void)reserved;
    return Guard(__func__, static_cast<ExchangeConnection*>(nullptr), [&]() -> ExchangeConnection* {
        if (gb_inited.load() != 1) return nullptr;
        return new ExchangeConnection(encrypt, compress, tcp_cpu, udp_cpu, auto_drive);
    });
}

extern "C" NELU_API int API_SetConnectionOpt(ExchangeConnection* conn, int keep_idle,
                                             int keep_interval, int keep_count) {
    if (conn == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, -1,
                 [&] { return conn->SetConnectionOpt(keep_idle, keep_interval, keep_count); });
}

extern "C" NELU_API int API_Connect(ExchangeConnection* conn, const char* address, int port,
                                    int wait_ms, char* text) {
    if (text != nullptr) text[0] = '\0';
    if (conn == nullptr || address == nullptr || text == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, static_cast<int>(NELU_ERR_CONNECT), [&] {
        return conn->Connect(address, static_cast<uint16_t>(port & 0xFFFF), wait_ms);
    });
}

extern "C" NELU_API int API_Connected(ExchangeConnection* conn) {
    if (conn == nullptr) return 0;
    return conn->m_connected.load();
}

extern "C" NELU_API void API_DisConnect(ExchangeConnection* conn) {
    if (conn == nullptr) return;
    GuardVoid(__func__, [&] { conn->DisConnect(); });
}

extern "C" NELU_API void API_FreeExchgConnection(ExchangeConnection* conn) {
    if (conn == nullptr) return;
    GuardVoid(__func__, [&] { ExchangeConnection::Free(conn); });
}

extern "C" NELU_API int API_Login(ExchangeConnection* conn, MsgPackage* pkg, double timeout_s,
                                  MsgPackage** answer) {
    if (answer != nullptr) *answer = nullptr;
    if (conn == nullptr || pkg == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, static_cast<int>(NELU_ERR_SEND_LOGIN),
                 [&] { return conn->Login(pkg, SecondsToMs(timeout_s), answer); });
}

extern "C" NELU_API int API_Logout(ExchangeConnection* conn, MsgPackage* pkg, double timeout_s,
                                   MsgPackage** answer) {
    if (answer != nullptr) *answer = nullptr;
    if (conn == nullptr || pkg == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, static_cast<int>(NELU_ERR_SEND_LOGOUT),
                 [&] { return conn->Logout(pkg, SecondsToMs(timeout_s), answer); });
}

extern "C" NELU_API int API_Send(ExchangeConnection* conn, MsgPackage* pkg) {
    if (conn == nullptr || pkg == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, static_cast<int>(NELU_ERR_WRITE_BUFFER),
                 [&] { return conn->Send(pkg); });
}

extern "C" NELU_API int API_GetDataFlowStatus(ExchangeConnection* conn, int flow) {
    if (conn == nullptr) return 0;
    return conn->GetDataFlowStatus(static_cast<uint8_t>(flow & 0xFF));
}

extern "C" NELU_API void API_SetCloseCallBack(ExchangeConnection* conn, CloseCallBack fn,
                                              void* arg) {
    if (conn == nullptr) return;
    GuardVoid(__func__, [&] { conn->SetCloseCallBack(fn, arg); });
}

extern "C" NELU_API void API_SetErrorCallBack(ExchangeConnection* conn, ErrorCallBack fn,
                                              void* arg) {
    if (conn == nullptr) return;
    GuardVoid(__func__, [&] { conn->SetErrorCallBack(fn, arg); });
}

extern "C" NELU_API void API_SetRecvCallBack(ExchangeConnection* conn, RecvCallBack fn, void* arg) {
    if (conn == nullptr) return;
    GuardVoid(__func__, [&] { conn->SetRecvCallBack(fn, arg); });
}

extern "C" NELU_API int API_RunEvent(ExchangeConnection* conn) {
    if (conn == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, -1, [&] { return conn->RunEvent(); });
}

// ---- Extensions ------------------------------------------------------------------

extern "C" NELU_API int nelu_close_reason(ExchangeConnection* conn, char* text, int size) {
    if (conn == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, static_cast<int>(NELU_CLOSE_NONE),
                 [&] { return conn->m_report.CloseReason(text, size); });
}

extern "C" NELU_API int nelu_last_error(ExchangeConnection* conn, char* text, int size) {
    if (conn == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, 0, [&] { return conn->m_report.LastFailure(text, size); });
}

extern "C" NELU_API int nelu_set_send_timeout(ExchangeConnection* conn, int ms) {
    if (conn == nullptr) return NELU_ERR_NULL_ARGUMENT;
    if (ms < 0) return -1;
    conn->m_stream.m_stallLimitMs.store(ms);
    return 0;
}

extern "C" NELU_API int nelu_set_market_data_port(ExchangeConnection* conn, int port) {
    if (conn == nullptr) return NELU_ERR_NULL_ARGUMENT;
    if (port < 0 || port > 0xFFFF) return -1;
    conn->m_marketDataPort.store(static_cast<uint16_t>(port));
    return 0;
}

extern "C" NELU_API int nelu_set_flow_store(ExchangeConnection* conn, const char* path) {
    if (conn == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, static_cast<int>(NELU_ERR_FLOW_STORE),
                 [&] { return conn->SetFlowStore(path); });
}

extern "C" NELU_API int nelu_set_reconnect(ExchangeConnection* conn, int first_ms, int max_ms) {
    if (conn == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, -1, [&] { return conn->SetReconnect(first_ms, max_ms); });
}

extern "C" NELU_API int nelu_set_link_callback(ExchangeConnection* conn, NeluLinkCallBack fn,
                                               void* arg) {
    if (conn == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, -1, [&] {
        conn->SetLinkCallBack(fn, arg);
        return 0;
    });
}

extern "C" NELU_API int nelu_unanswered(ExchangeConnection* conn, NeluUnanswered* out, int size) {
    if (conn == nullptr) return NELU_ERR_NULL_ARGUMENT;
    return Guard(__func__, 0, [&] { return conn->Unanswered(out, size); });
}
