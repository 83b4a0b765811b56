// The session's whole receive path under hostile bytes: DealRecvData cutting
// frames (plain, or under an SM4 or DES link cipher chosen by the first
// input byte), negotiation, login and logout answers, instrument index
// records and every other FTDC package through the business mapping to the
// receive callback. The connection is a real one whose socket is never
// opened; the bytes arrive in pieces (sizes from the second input byte) and
// incomplete frames stay at the front of the buffer as the receive loop
// keeps them.
//
// Checked besides the sanitizers: every delivered package carries the
// more-follows flag and the data flow stamped, holds only typed
// fields, and nothing complete is left behind unread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/support/LoggedIn.h"
#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "ftd/FTDPackage.h"
#include "net/ExchangeConnection.h"
#include "package/FieldTypes.h"
#include "package/MsgPackage.h"
#include "session/NeluSys_5.h"

namespace {

#define Fail() FailAt(__LINE__)

[[noreturn]] void FailAt(int line) {
    std::fprintf(stderr, "check failed at line %d\n", line);
    __builtin_trap();
}

const unsigned char kKey[16] = {'f', 'u', 'z', 'z', 'k', 'e', 'y', '0',
                                '1', '2', '3', '4', '5', '6', '7', '8'};

int OnReceive(void*, ExchangeConnection*, MsgPackage* pkg) {
    if (pkg == nullptr) Fail();
    if (pkg->CheckInvariants() != nullptr) Fail();
    const char more = pkg->GFChar(6, 0);
    if (more != 'Y' && more != 'N') Fail();
    if (pkg->GetFieldType(185) == FT_NONE) Fail();
    for (int id = pkg->FirstField(); id >= 0; id = pkg->NextField()) {
        const int type = pkg->GetFieldType(static_cast<unsigned short>(id));
        if (type < static_cast<int>(FT_CHAR) || type > static_cast<int>(FT_INT64)) Fail();
        char text[512];
        (void)pkg->GFString(static_cast<unsigned short>(id), text, sizeof text);
    }
    return 0;
}

void OnError(void*, ExchangeConnection*, int code, const char* text) {
    if (code == 0 || text == nullptr) Fail();
}

ExchangeConnection& Connection() {
    // Never freed: the connection outlives every input.
    static ExchangeConnection* conn = [] {
        auto* c = new ExchangeConnection(0, 0, -1, -1, 0);
        c->SetRecvCallBack(OnReceive, nullptr);
        c->SetErrorCallBack(OnError, nullptr);
        return c;
    }();
    return *conn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ExchangeConnection& conn = Connection();
    // A link logged in on data flow 0, so that answers reach the callback.
    conn.m_connected.store(1);
    for (auto& flow : conn.m_flowStatus) flow.store(0);
    bench_support::MarkLoggedIn(conn);

    auto* session = new NeluSys_5(&conn, conn.NewSessionSetup());
    conn.ReplaceSession(std::unique_ptr<NeluSys>(session));
    const int kind = data[0] % 3;
    if (kind != 0) {
        SymEnc* cipher = kind == 1 ? static_cast<SymEnc*>(new SymEnc_SM4) : new SymEnc_DES;
        cipher->SetKey(kKey, sizeof kKey);
        session->m_linkCipher.reset(cipher);  // owned by the session from here on
        session->m_sendPkg->m_Cipher = cipher;
        session->m_recvPkg->m_Cipher = cipher;
    }
    const size_t piece = 1 + static_cast<size_t>(data[1]) * 17;
    const unsigned char* in = data + 2;
    size_t left = size - 2;

    static std::vector<unsigned char> buffer(ExchangeConnection::kRecvBufSize);
    long pending = 0;
    while (left > 0) {
        const size_t room = buffer.size() - static_cast<size_t>(pending);
        const size_t n = std::min({piece, left, room});
        std::memcpy(buffer.data() + pending, in, n);
        in += n;
        left -= n;
        unsigned char* p = buffer.data();
        long length = pending + static_cast<long>(n);
        const int r = session->DealRecvData(p, length);
        if (r < 0) break;  // the link would be closed here
        if (length < 0 || p < buffer.data() || p + length > buffer.data() + buffer.size()) Fail();
        // What is left must be an incomplete frame.
        if (length > 0) {
            static FTDPackage check(0, 0);
            check.m_Cipher = session->m_recvPkg->m_Cipher;
            check.Clear();
            if (check.ReadFromBuffer(p, static_cast<unsigned>(length)) != 0) Fail();
            std::memmove(buffer.data(), p, static_cast<size_t>(length));
        }
        pending = length;
        if (static_cast<size_t>(pending) == buffer.size()) break;  // a frame larger than the buffer
    }

    conn.ReplaceSession(nullptr);  // frees the session
    return 0;
}
