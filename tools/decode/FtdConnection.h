#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "crypto/SymEnc.h"
#include "ftd/FTDPackage.h"
#include "ftd/NeluBusiness_1_1.h"
#include "ftd/PackageSink.h"
#include "marketdata/InstrumentIndex.h"
#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "tools/decode/CaptureDecoder.h"
#include "tools/decode/DecodeOutput.h"
#include "tools/decode/TcpStream.h"

// Following the protocol on one TCP connection of a capture: both
// directions cut into FTD frames, read with the library's frame reader and
// business mapping, enciphered links followed through their negotiation and
// login answer as the session follows them.
namespace nelu_decode::detail {

// What the connections of a capture share with it: the options, the
// output and the summary, the instrument indexes the market-data flow's
// login announces, and the link keys.
class CaptureState {
  public:
    CaptureState(const Options& o, std::ostream& out) : opt(o), output(o, out) {
        // A package that has held a field stays in free form, whose members
        // are listed in id order: so a request's line is the same whichever
        // request was read before it (or none, with a filter).
        request->SFInt(1, 0);
        request->ClearAll();
    }

    void Note(int conn, const Time& t, const std::string& text) {
        ++summary.notes;
        output.Note(conn, t, text);
    }

    const std::string* KeyFor(const std::string& user) const {
        auto it = opt.userKeys.find(user);
        if (it != opt.userKeys.end()) return &it->second;
        return opt.linkKey.empty() ? nullptr : &opt.linkKey;
    }

    const Options& opt;
    Output output;
    Summary summary;
    InsIndexMap insIndex;
    CMBInsIndexMap cmbIndex;
    std::mutex insLock, cmbLock;
    bool insRefusal = false, cmbRefusal = false;
    int mdConnection = 0;  // the last connection that logged in on the market-data flow
    // The package a client's request is decoded into, shared by every
    // connection of the capture (they are followed one at a time).
    MsgPackagePtr request{MsgPackage::Create(64)};
    // The text of a frame line, built in place frame after frame.
    std::string frameText;
};

class Connection;

using ConnectionKey = std::pair<uint64_t, uint64_t>;
using RecentList = std::list<Connection*>;

// One TCP connection of the capture.
class Connection final : public PackageSink {
  public:
    Connection(CaptureState& d, int number) : m_d(d), m_number(number), m_business(this) {
        for (auto& r : m_reader) r = std::make_unique<FTDPackage>(0, 0);
    }
    ~Connection() = default;

    void Segment(bool fromClient, uint32_t seq, const uint8_t* data, size_t length, uint8_t flags,
                 const Time& t);
    void Finish(const Time& t);

    void NotifyRecvPkg_ifHas(MsgPackage* pkg, int fieldId) override {
        if (fieldId < 0 || fieldId > 0xFFFF) return;
        if (pkg->GetFieldType(static_cast<unsigned short>(fieldId)) != 0)
            NotifyRecvedPackages(pkg, true);
    }
    void NotifyRecvedPackages(MsgPackage* pkg, bool moreFollows) override;

    int Number() const { return m_number; }

    TcpStream stream[2];  // 0: client to gateway, 1: gateway to client
    uint32_t synSeq = 0;
    bool synSeen = false;
    uint32_t clientIp = 0, serverIp = 0;
    uint16_t clientPort = 0, serverPort = 0;
    bool clientKnown = false;
    bool finSeen[2] = {false, false};
    ConnectionKey key;
    RecentList::iterator recent;  // its place in the capture's order of use

  private:
    void Cut(int side, const Time& t);
    void Frame(int side, const uint8_t* frame, size_t length, const Time& t);
    void FromClient(FTDPackage& f, const Time& t);
    void Request(FTDPackage& f, const Time& t);
    static void LoginRecord(const char* data, unsigned length, MsgPackage& pkg);
    void FromGateway(FTDPackage& f, const Time& t);
    void Note(const Time& t, const std::string& text);
    void SetCipher(std::unique_ptr<SymEnc> cipher) {
        m_cipher = std::move(cipher);
        for (auto& r : m_reader) r->m_Cipher = m_cipher.get();
    }

    CaptureState& m_d;
    int m_number;
    std::unique_ptr<SymEnc> m_cipher;
    std::unique_ptr<FTDPackage> m_reader[2];
    NeluBusiness_1_1 m_business;
    bool m_broken[2] = {false, false};
    bool m_keyMissingNoted = false;
    bool m_loggedIn = false;
    int m_flow = 0;
    Time m_now;
};

}  // namespace nelu_decode::detail
