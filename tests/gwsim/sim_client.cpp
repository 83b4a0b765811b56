#include "sim_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "tools/gwsim/SimSocket.h"

namespace gwsim_test {

namespace sock = gwsim::sock;

namespace {

void PutText(std::vector<uint8_t>& rec, size_t offset, size_t width, const std::string& text) {
    std::memcpy(rec.data() + offset, text.data(), std::min(width, text.size()));
}

}  // namespace

SimClient::SimClient(uint16_t port) {
    m_sock = sock::ConnectTcp("127.0.0.1", port);
}

SimClient::~SimClient() {
    sock::Close(m_sock);
}

void SimClient::Disconnect() {
    sock::Close(m_sock);
    m_sock = -1;
}

void SimClient::SendBytes(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        long n = sock::SendSome(m_sock, bytes.data() + done, bytes.size() - done);
        if (n == sock::kWouldBlock) {
            std::vector<sock::PollEntry> e{{m_sock, false, true}};
            sock::Wait(e, 1000);
            continue;
        }
        if (n < 0) return;
        done += static_cast<size_t>(n);
    }
}

void SimClient::SendPackage(FTDPackage& pkg) {
    if (!m_writer) m_writer = std::make_unique<FTDPackage>(compress ? 1 : 0, encrypt ? 1 : 0);
    FTDPackage& w = *m_writer;
    w.Clear();
    w.m_FTDType = pkg.m_FTDType;
    w.m_Version = pkg.m_Version;
    w.m_TID = pkg.m_TID;
    w.m_Chain = pkg.m_Chain;
    w.m_SeqSeries = pkg.m_SeqSeries;
    w.m_SeqNo = pkg.m_SeqNo;
    for (int i = 0; i < pkg.m_TagCount; ++i)
        w.AddTag(pkg.m_Tags[i].type, pkg.m_Tags[i].data, pkg.m_Tags[i].length);
    std::memcpy(w.m_Content, pkg.m_Content, pkg.m_ContentLen);
    w.m_ContentLen = pkg.m_ContentLen;
    w.m_FieldCount = pkg.m_FieldCount;
    w.m_Cipher = cipher.get();
    std::vector<uint8_t> buf(FTDPackage::kImageCapacity);
    uint16_t n = w.WriteToBuffer(buf.data(), static_cast<unsigned>(buf.size()));
    buf.resize(n);
    SendBytes(buf);
}

std::vector<uint8_t> SimClient::ReadFrame(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_in.size() >= 4) {
            size_t total = 4 + m_in[1] + ((m_in[2] << 8) | m_in[3]);
            if (m_in.size() >= total) {
                std::vector<uint8_t> frame(m_in.begin(), m_in.begin() + static_cast<long>(total));
                m_in.erase(m_in.begin(), m_in.begin() + static_cast<long>(total));
                return frame;
            }
        }
        if (m_eof) return {};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return {};
        std::vector<sock::PollEntry> e{{m_sock, true, false}};
        if (sock::Wait(e, static_cast<int>(left)) <= 0) continue;
        uint8_t buf[65536];
        long n = sock::RecvSome(m_sock, buf, sizeof buf);
        if (n == sock::kWouldBlock) continue;
        ++m_recvCalls;
        if (n <= 0) {
            m_eof = true;
            continue;
        }
        m_in.insert(m_in.end(), buf, buf + n);
    }
}

int SimClient::ReadPackage(FTDPackage& pkg, int timeoutMs) {
    std::vector<uint8_t> frame = ReadFrame(timeoutMs);
    if (frame.empty()) return 0;
    pkg.Clear();
    pkg.m_Cipher = cipher.get();
    return pkg.ReadFromBuffer(frame.data(), static_cast<unsigned>(frame.size()));
}

bool SimClient::WaitForEof(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_eof && std::chrono::steady_clock::now() < deadline) {
        std::vector<sock::PollEntry> e{{m_sock, true, false}};
        if (sock::Wait(e, 100) <= 0) continue;
        uint8_t buf[65536];
        long n = sock::RecvSome(m_sock, buf, sizeof buf);
        if (n == sock::kWouldBlock) continue;
        ++m_recvCalls;
        if (n <= 0)
            m_eof = true;
        else
            m_in.insert(m_in.end(), buf, buf + n);
    }
    return m_eof;
}

void SimClient::SendNegotiation(bool des, const std::string& userId, const std::string& linkKey,
                                const std::string& field3, const std::string& field4) {
    if (des)
        m_link = std::make_unique<SymEnc_DES>();
    else
        m_link = std::make_unique<SymEnc_SM4>();
    m_link->SetKey(reinterpret_cast<const unsigned char*>(linkKey.data()), linkKey.size());
    uint8_t plain[34] = {};
    std::memcpy(plain, field3.data(), std::min<size_t>(17, field3.size()));
    std::memcpy(plain + 17, field4.data(), std::min<size_t>(17, field4.size()));
    uint8_t sealed[48] = {};
    m_link->DoEncrypt(plain, sizeof plain, sealed);
    size_t sealedLen = des ? 34 : 48;
    // Type, extension header length, content length 0, tag, tag length.
    std::vector<uint8_t> frame = {
        static_cast<uint8_t>(des ? 0x40 : 0x41), static_cast<uint8_t>(des ? 51 : 65), 0, 0,
        static_cast<uint8_t>(des ? 0x10 : 0x12), static_cast<uint8_t>(des ? 49 : 63)};
    std::vector<uint8_t> user(15, 0);
    std::memcpy(user.data(), userId.data(), std::min<size_t>(15, userId.size()));
    frame.insert(frame.end(), user.begin(), user.end());
    frame.insert(frame.end(), sealed, sealed + sealedLen);
    SendBytes(frame);
}

std::vector<uint8_t> SimClient::Negotiate(bool des, const std::string& userId,
                                          const std::string& linkKey, const std::string& field3,
                                          const std::string& field4) {
    SendNegotiation(des, userId, linkKey, field3, field4);
    // Heartbeats may come first; a client passes over them.
    std::vector<uint8_t> answer = ReadFrame();
    while (!answer.empty() && answer[0] == 0x00) answer = ReadFrame();
    if (answer.size() < 6) return answer;
    uint8_t tag = answer[4];
    if (tag == 0xC0 || tag == 0xC4) return answer;
    if (tag == 0xC1 || tag == 0xC5) {
        uint8_t key[128] = {};
        m_link->Decrypt(answer.data() + 6, answer[5], key);
        m_link->SetKey(key, 16);
    }
    cipher = std::move(m_link);
    encrypt = true;
    return answer;
}

void SimClient::SendLogin(const std::string& userId, const std::string& password, int flow,
                          const char* version) {
    FTDPackage pkg(0, 0);
    pkg.Clear();
    pkg.m_FTDType = 1;
    pkg.m_TID = 22;
    const uint8_t versionTag[5] = {0x07, 0x01, 0x02, 0x02, 0x03};
    pkg.AddTag(0x11, versionTag, sizeof versionTag);
    std::vector<uint8_t> rec(120, ' ');
    rec[0] = static_cast<uint8_t>(flow);
    PutText(rec, 1, 8, "0001");
    PutText(rec, 9, 15, userId);
    PutText(rec, 24, 40, password);
    PutText(rec, 64, 5, "L6B17");
    char v[9];
    std::snprintf(v, sizeof v, "%-8s", version);
    PutText(rec, 89, 8, v);
    std::fill(rec.begin() + 100, rec.end(), 0);
    PutText(rec, 100, 20, "127.0.0.1");
    pkg.AddFieldItem(FieldItem{35, 120, rec.data()});
    if (flow != 0) {
        const uint8_t start[6] = {0, static_cast<uint8_t>(flow), 0, 0, 0, 1};
        pkg.AddFieldItem(FieldItem{4, 6, start});
    }
    SendPackage(pkg);
}

std::string SimClient::Login(const std::string& userId, const std::string& password, int flow,
                             const char* version) {
    SendLogin(userId, password, flow, version);
    if (ReadPackage(reader) <= 0 || reader.m_TID != 22) return "none";
    return Member(reader, 0x0005, 0, 10);
}

void SimClient::SendRequest(uint32_t tid, uint32_t fieldId, const std::vector<uint8_t>& record,
                            uint16_t flow, uint32_t seqNo) {
    FTDPackage pkg(0, 0);
    pkg.Clear();
    pkg.m_FTDType = 1;
    pkg.m_TID = tid;
    pkg.m_SeqSeries = flow;
    pkg.m_SeqNo = seqNo;
    pkg.AddFieldItem(FieldItem{fieldId, static_cast<uint16_t>(record.size()), record.data()});
    SendPackage(pkg);
}

bool SimClient::FloodUntilBlocked(size_t cap) {
    std::vector<uint8_t> beats;
    for (int i = 0; i < 10000; ++i) beats.insert(beats.end(), {0x00, 0x02, 0x00, 0x00, 0x04, 0x00});
    size_t sent = 0;
    while (sent < cap) {
        long n = sock::SendSome(m_sock, beats.data(), beats.size());
        if (n == sock::kWouldBlock) return true;
        if (n < 0) return false;
        sent += static_cast<size_t>(n);
    }
    return false;
}

void SimClient::Rekey(uint8_t kind, const uint8_t key[16]) {
    if (kind == 1 && (!cipher || cipher->EncType() != 'D')) cipher = std::make_unique<SymEnc_DES>();
    if (kind == 2 && (!cipher || cipher->EncType() != 'S')) cipher = std::make_unique<SymEnc_SM4>();
    cipher->SetKey(key, 16);
}

std::string Member(const FTDPackage& pkg, uint32_t fieldId, size_t offset, size_t width) {
    FieldItem item;
    for (const char* p = pkg.m_Content; pkg.NextFieldItem(p, item);) {
        if (item.fieldId != fieldId) continue;
        if (offset + width > item.length) return std::string();
        const char* d = static_cast<const char*>(item.data) + offset;
        size_t n = width;
        while (n > 0 && (d[n - 1] == ' ' || d[n - 1] == 0)) --n;
        return std::string(d, n);
    }
    return std::string();
}

std::vector<uint8_t> ItemData(const FTDPackage& pkg, uint32_t fieldId) {
    FieldItem item;
    for (const char* p = pkg.m_Content; pkg.NextFieldItem(p, item);) {
        if (item.fieldId != fieldId) continue;
        const uint8_t* d = static_cast<const uint8_t*>(item.data);
        return std::vector<uint8_t>(d, d + item.length);
    }
    return {};
}

int32_t MemberInt32(const FTDPackage& pkg, uint32_t fieldId, size_t offset) {
    std::vector<uint8_t> d = ItemData(pkg, fieldId);
    if (offset + 4 > d.size()) return 0;
    return static_cast<int32_t>((static_cast<uint32_t>(d[offset]) << 24) |
                                (static_cast<uint32_t>(d[offset + 1]) << 16) |
                                (static_cast<uint32_t>(d[offset + 2]) << 8) | d[offset + 3]);
}

std::vector<uint32_t> ItemIds(const FTDPackage& pkg) {
    std::vector<uint32_t> ids;
    FieldItem item;
    for (const char* p = pkg.m_Content; pkg.NextFieldItem(p, item);) ids.push_back(item.fieldId);
    return ids;
}

std::vector<uint8_t> OrderRecord(const std::string& orderRef, const std::string& instrument,
                                 char direction, double price, int volume) {
    std::vector<uint8_t> rec(197, ' ');
    PutText(rec, 0, 20, orderRef);
    PutText(rec, 44, 15, "trader1");
    PutText(rec, 75, 20, instrument);
    rec[95] = static_cast<uint8_t>(direction);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(price * 10000 + 0.5));
    PutText(rec, 98, 12, digits);
    rec[122] = static_cast<uint8_t>(volume >> 24);
    rec[123] = static_cast<uint8_t>(volume >> 16);
    rec[124] = static_cast<uint8_t>(volume >> 8);
    rec[125] = static_cast<uint8_t>(volume);
    std::fill(rec.begin() + 137, rec.begin() + 141, 0);
    std::fill(rec.begin() + 189, rec.end(), 0);
    return rec;
}

}  // namespace gwsim_test
