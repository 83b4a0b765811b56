/*
 * Builds benchmark input and runs the local ends of the links that carry it. Orders are filled
 * from the slots of a fixed layout, and gateway answers from record descriptions whose bytes are
 * then packed into frames. A connection marked as logged in sends to a loopback listener, where
 * one thread accepts and a thread per link discards and counts what arrives. The acceptor alone
 * changes the lists of peers and readers while it runs, so it must be joined before they are
 * walked. The remaining helpers log in against a simulator, encode a package for comparison, and
 * turn sorted samples into percentiles.
 */
#include "support/BenchLink.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "crypto/SymEnc.h"
#include "frame/Library.h"
#include "ftd/FTDPackage.h"
#include "ftd/FtdRecords.h"
#include "ftd/NeluBusiness_1_1.h"
#include "net/ExchangeConnection.h"
#include "net/link/PlatformSocket.h"
#include "net/link/PlatformThread.h"
#include "package/FixedLayout.h"
#include "package/MsgPackage.h"
#include "session/NeluSys_5.h"
#include "support/LoggedIn.h"

namespace bench_support {

// Walks the layout's slots instead of naming fields, so a slot added to the layout is filled with
// no change here if its type has a case below. The index j goes into most values, which makes
// neighbouring slots differ.
MsgPackage* MakeFullOrder() {
    MsgPackage* pkg = MsgPackage::Create(128);
    pkg->PID(3);
    const FixedLayout& layout = stids[0];
    for (unsigned j = 0; j < MemberCount(layout); ++j) {
        const LayoutSlot& m = layout.members[j];
        switch (m.type) {
            case FT_STRING: {
                // Text that fills most of the slot, as order ids and
                // instrument codes do.
                char text[64];
                const unsigned width = static_cast<unsigned>(m.length);
                // The text is not terminated; its length is passed on explicitly. A slot of 13
                // gets 11 letters, and slot j starts j letters into the alphabet, wrapping after
                // Z.
                for (unsigned i = 0; i < width && i < sizeof text; ++i)
                    text[i] = static_cast<char>('A' + (i + j) % 26);
                pkg->SFString(m.fieldId, text, width > 2 ? width - 2 : width);
                break;
            }
            case FT_CHAR:
                pkg->SFChar(m.fieldId, '1');
                break;
            case FT_INT:
                // A one-byte slot cycles through 1 to 8, since 1000 and up would not fit in it:
                // slot 9 gets 1 + 9 % 8 = 2, while a wider slot 9 gets 1009.
                pkg->SFInt(m.fieldId, static_cast<int>(m.length == 1 ? 1 + j % 8 : 1000 + j));
                break;
            case FT_INT64:
                pkg->SFInt64(m.fieldId, 1234567890123LL + j);
                break;
            case FT_DOUBLE:
                pkg->SFDouble(m.fieldId, 3850.2 + j, 1);
                break;
            case FT_DATETIME: {
                tagDateTime dt{};
                dt.year = 2026;
                dt.month = 1;
                dt.day = 2;
                dt.hour = 9;
                dt.minute = 30;
                dt.second = 15;
                dt.microsecond = 250000;
                pkg->SFDateTime(m.fieldId, dt);
                break;
            }
            default:
                break;
        }
    }
    return pkg;
}

// ---- DrainListener ------------------------------------------------------------------------

DrainListener::DrainListener() {
    m_listener = ListenLoopback(&m_port);
    if (m_listener < 0) return;
    // Started last, once the listener and port are set. After a failed listen the thread stays
    // unjoinable, which the destructor checks.
    m_acceptor = std::thread(&DrainListener::AcceptLoop, this);
}

// The order matters. Joining the acceptor first freezes m_peers and m_readers, which have no lock.
// Shutting the peers down then ends the readers' blocking receives so that they can be joined.
// Descriptors are closed last, because a number closed earlier could be reused by another socket
// while a reader still receives on it.
DrainListener::~DrainListener() {
    m_stop.store(true);
    platform::ShutdownSocket(m_listener);
    if (m_acceptor.joinable()) m_acceptor.join();
    for (int fd : m_peers) platform::ShutdownSocket(fd);
    for (std::thread& t : m_readers) t.join();
    for (int fd : m_peers) platform::CloseSocket(fd);
    platform::CloseSocket(m_listener);
}

void DrainListener::AcceptLoop() {
    while (!m_stop.load()) {
        platform::PollEntry p;
        p.fd = m_listener;
        p.wantRead = true;
        // The wait is bounded, so the loop comes back to test m_stop even when no link arrives.
        if (platform::Poll(&p, 1, 100) <= 0) continue;
        bool shortage = false;
        int fd = platform::Accept(m_listener, &shortage);
        if (fd < 0) continue;
        // The reader sleeps in its receives.
        platform::SetNonBlocking(fd, false);
        m_peers.push_back(fd);
        // The descriptor is captured by value because the local variable ends with this pass of
        // the loop. The buffer is thread-local, so readers share nothing but the drained count.
        m_readers.emplace_back([this, fd] {
            static thread_local char buf[65536];
            for (;;) {
                long n = platform::RecvWaiting(fd, buf, sizeof buf, 0);
                // Ends on the peer's close, on an error, and on the destructor's shutdown alike.
                if (n <= 0) break;
                m_drained.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            }
        });
        // Counted after the reader has been started, which is what lets WaitForLinks promise a
        // running reader for each counted link.
        m_accepted.fetch_add(1);
    }
}

// Counts links since construction, not since the call: after two earlier links, waiting for one
// more means passing 3. The count is read again at the end, so a link accepted during the last
// sleep still counts.
bool DrainListener::WaitForLinks(int n) {
    for (int i = 0; i < 5000 && m_accepted.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_accepted.load() >= n;
}

int DrainListener::ConnectRaw() {
    return ConnectLoopback(m_port);
}

// The benchmarks' peers block in their accepts and receives.
int ListenLoopback(uint16_t* port) {
    int fd = -1;
    if (platform::Listen(platform::LoopbackEndpoint(0), 16, &fd, port) != 0) return -1;
    // The descriptor is closed here because a caller that gets -1 has nothing left to close.
    if (!platform::SetNonBlocking(fd, false)) {
        platform::CloseSocket(fd);
        return -1;
    }
    return fd;
}

int ConnectLoopback(uint16_t port) {
    int fd = platform::ConnectTcp(platform::LoopbackEndpoint(port));
    if (fd >= 0 && !platform::SetNonBlocking(fd, false)) {
        platform::CloseSocket(fd);
        return -1;
    }
    return fd;
}

// ---- LoggedInLink -------------------------------------------------------------------------

LoggedInLink::LoggedInLink(uint16_t port, int encrypt, int compress, SymEnc* cipher) {
    // These two settings are process-wide and stay changed after the link is destroyed.
    gb_inited.store(1);
    API_INNER_VERSION = PackVersion(kVersionText);
    conn = new ExchangeConnection(encrypt, compress, -1, -1, 0);
    // On failure ok stays false but conn remains set, so callers must test ok; the destructor
    // still deletes the connection.
    if (conn->Connect("127.0.0.1", port, 5000) != 0) return;
    // The state a successful login leaves on flow 0.
    MarkLoggedIn(*conn);
    // Nothing behind this link answers heartbeats, so both limits are set far beyond the length of
    // a run.
    conn->m_hbInterval.store(UINT64_MAX / 4);
    conn->m_hbTimeout.store(UINT64_MAX / 4);
    auto* session = static_cast<NeluSys_5*>(conn->BorrowSession().get());
    if (encrypt != 0) {
        (void)session->m_linkCipher.release();  // the caller keeps the cipher
        // Both directions share the caller's one cipher object, which must outlive this link. With
        // encrypt at 0 the argument is ignored.
        session->m_sendPkg->m_Cipher = cipher;
        session->m_recvPkg->m_Cipher = cipher;
    }
    ok = true;
}

LoggedInLink::~LoggedInLink() {
    if (conn == nullptr) return;
    auto* session = static_cast<NeluSys_5*>(conn->BorrowSession().get());
    if (session != nullptr) {
        // The cipher belongs to the caller, so both packages let go of it before the disconnect
        // and delete can reach it.
        session->m_sendPkg->m_Cipher = nullptr;
        session->m_recvPkg->m_Cipher = nullptr;
    }
    conn->DisConnect();
    delete conn;
}

namespace {

MsgPackage* LoginPackage(const std::string& linkKey) {
    MsgPackage* login = MsgPackage::Create(128);
    login->PID(22);
    login->SFInt(185, 0);
    login->SFString(221, "trader01", 8);
    login->SFString(2, linkKey.data(), static_cast<unsigned>(linkKey.size()));
    return login;
}

}  // namespace

bool Login(ExchangeConnection* conn, const std::string& linkKey) {
    MsgPackage* login = LoginPackage(linkKey);
    const int rc = conn->Login(login, 5000, nullptr);
    MsgPackage::Destroy(login);
    return rc == 0;
}

// Login blocks the calling thread, so a second thread has to turn the event loop for the answer to
// be handled. That thread is joined before the return, so the caller gets the connection back with
// no one else running its loop, and the captured flag outlives its user.
bool LoginCallerDriven(ExchangeConnection* conn, const std::string& linkKey) {
    MsgPackage* login = LoginPackage(linkKey);
    std::atomic<bool> done{false};
    std::thread driver([&] {
        while (!done.load()) conn->RunEvent();
    });
    const int rc = conn->Login(login, 5000, nullptr);
    done.store(true);
    driver.join();
    MsgPackage::Destroy(login);
    return rc == 0;
}

std::vector<unsigned char> EncodeLikeSession(MsgPackage* pkg, int encrypt, int compress,
                                             SymEnc* cipher) {
    // The stamps SendPkg adds before it encodes.
    if (pkg->GetFieldType(184) == 0) pkg->SFInt(184, 1);
    // This changes the caller's package: field 185 is overwritten each time, whereas field 184
    // keeps a value it already has.
    pkg->SFInt(185, 0);
    FTDPackage out(compress, encrypt);
    out.m_Cipher = cipher;
    NeluBusiness_1_1 business(nullptr);
    out.Clear();
    std::vector<unsigned char> frame(FTDPackage::kImageCapacity);
    if (business.Api2Ftd(&out, pkg) != 0) return {};
    // The buffer starts at full capacity and is cut to the length written; a length of 0 yields an
    // empty vector, like a failed encoding.
    frame.resize(out.WriteToBuffer(frame.data(), static_cast<unsigned>(frame.size())));
    return frame;
}

std::vector<char> MakeRecordBytes(uint32_t fieldId, int variant) {
    const RecordDesc* rec = FindRecord(fieldId);
    if (rec == nullptr) return {};
    // Blanks are the background: what no member writes, including the tail of a short text, stays
    // a space.
    std::vector<char> bytes(rec->size, ' ');
    // Stores big-endian by filling from the last byte backwards: 1024 in four bytes becomes 00 00
    // 04 00. Bytes past the record's end are dropped.
    auto putBig = [&](uint16_t off, uint16_t width, uint64_t v) {
        for (int i = width - 1; i >= 0 && off + i < static_cast<int>(bytes.size()); --i) {
            bytes[off + static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
            v >>= 8;
        }
    };
    // Stops at the member's width, the text's end or the record's end, and copies no terminator.
    auto putText = [&](uint16_t off, uint16_t width, const char* text) {
        for (uint16_t i = 0; i < width && text[i] != 0 && off + i < bytes.size(); ++i)
            bytes[off + i] = text[i];
    };
    for (const RecordMember& m : rec->members) {
        char text[64];
        switch (m.encoding) {
            case MemberEncoding::Text:
            case MemberEncoding::TextWhole: {
                // A width of 13 gives 11 letters and two blanks, while widths of 1 and 2 are
                // filled whole. The cap leaves room for the terminator putText looks for.
                unsigned n = m.width > 2 ? m.width - 2u : m.width;
                if (n >= sizeof text) n = sizeof text - 1;
                for (unsigned i = 0; i < n; ++i)
                    text[i] = static_cast<char>('A' + (i + m.offset + variant) % 26);
                text[n] = 0;
                putText(m.offset, m.width, text);
                break;
            }
            case MemberEncoding::Char:
                putText(m.offset, 1, "1");
                break;
            case MemberEncoding::UInt16:
            case MemberEncoding::Int32:
            case MemberEncoding::Int64:
            case MemberEncoding::Int64Hundredths:
                putBig(m.offset, m.width, 1000u + m.offset);
                break;
            case MemberEncoding::Decimal: {
                // Digits are zero-padded with no decimal point: width 15 at offset 10 gives
                // 000000000385030. Padding stops at 20 digits to stay within the buffer, and a
                // wider member keeps blanks behind them.
                std::snprintf(text, sizeof text, "%0*d", m.width > 20 ? 20 : m.width,
                              385020 + m.offset);
                putText(m.offset, m.width, text);
                break;
            }
            case MemberEncoding::Date:
                putText(m.offset, m.width, "20260102");
                break;
            case MemberEncoding::Time:
                putText(m.offset, m.width, "093015");
                break;
            case MemberEncoding::DateTime:
                putText(m.offset, m.width, "20260102093015");
                break;
            default:
                break;
        }
    }
    return bytes;
}

std::vector<unsigned char> MakeAnswerFrames(uint32_t tid, uint32_t fieldId, int count,
                                            bool oneFrame) {
    FTDPackage out(0, 0);
    std::vector<std::vector<char>> records;
    // Each record's index is its variant, so texts differ from record to record. The bytes are
    // held here until the end because the field items point into them.
    for (int i = 0; i < count; ++i) records.push_back(MakeRecordBytes(fieldId, i));
    std::vector<unsigned char> bytes;
    unsigned char frame[FTDPackage::kImageCapacity];
    int i = 0;
    while (i < count) {
        out.Clear();
        out.m_FTDType = kFTDTypeFTDC;
        out.m_TID = tid;
        // Numbered by the first record in the frame: if a frame took records 0 to 39, the next one
        // carries 41.
        out.m_SeqNo = static_cast<uint32_t>(i + 1);
        do {
            const std::vector<char>& r = records[static_cast<size_t>(i)];
            // A refused record leaves i where it is, so it opens the next frame; with oneFrame
            // set, records that do not fit together therefore spread over several frames.
            if (out.AddFieldItem(FieldItem{fieldId, static_cast<uint16_t>(r.size()), r.data()}) !=
                0)
                break;
            ++i;
        } while (oneFrame && i < count);
        const uint16_t n = out.WriteToBuffer(frame, sizeof frame);
        // One unwritable frame discards the whole result, so callers do not get a partial answer.
        if (n == 0) return {};
        bytes.insert(bytes.end(), frame, frame + n);
    }
    return bytes;
}

// Takes the sample at the rounded-down rank, without interpolation, and needs ascending input.
// With 4 samples, q = 0.99 gives floor(2.97) = 2, the third value and not the largest.
double Quantile(const std::vector<int64_t>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    size_t i = static_cast<size_t>(std::floor(q * static_cast<double>(sorted.size() - 1)));
    return static_cast<double>(sorted[i]);
}

// Both sample sets must already be sorted. An empty set shows as a column of zeros, and a file
// that cannot be opened is skipped silently.
void WritePercentileCurve(const std::string& path, const std::vector<int64_t>& library,
                          const std::vector<int64_t>& raw) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f, "# percentile library_ns raw_ns\n");
    static const double points[] = {0.01, 0.05, 0.10, 0.20, 0.30, 0.40, 0.50,  0.60, 0.70,
                                    0.80, 0.90, 0.95, 0.97, 0.98, 0.99, 0.995, 0.999};
    for (double q : points)
        std::fprintf(f, "%.3f %.0f %.0f\n", q * 100.0, Quantile(library, q), Quantile(raw, q));
    std::fclose(f);
}

void PinThisThread(int cpu) {
    // hardware_concurrency may return 0 when the count is unknown, in which case no pinning takes
    // place.
    if (cpu >= 0 && cpu < static_cast<int>(std::thread::hardware_concurrency()))
        platform::PinCurrentThread(cpu);
}

// The steady clock has an arbitrary starting point, so only differences between two readings mean
// anything.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace bench_support
