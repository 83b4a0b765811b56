// No key material reaches the log or the caller: an enciphered login runs
// through a relay of the test's own between the library and the simulator,
// the relay's copy of the negotiation answer gives the session key (sealed
// under the link key), and then the log file, the login answer and every
// package the receive callback got are searched for the link key, the
// session key and the login key, as bytes and as hex text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "reliability/ReliabilitySupport.h"
#include "support/LoopbackRelay.h"

namespace reliability {
namespace {

using Relay = testing_support::LoopbackRelay;

std::string Hex(const std::string& bytes, bool upper) {
    static const char* kDigits[] = {"0123456789abcdef", "0123456789ABCDEF"};
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(kDigits[upper][b >> 4]);
        out.push_back(kDigits[upper][b & 15]);
    }
    return out;
}

// The session key from the negotiation answer, the first frame the gateway
// sends: FTD header, then the accept tag holding the key under the link key.
std::string SessionKey(const std::vector<uint8_t>& fromServer, bool des) {
    if (fromServer.size() < 6) return "";
    const uint8_t type = fromServer[0];
    const size_t tagLen = fromServer[5];
    if ((type != 0x40 && type != 0x41) || fromServer.size() < 6 + tagLen || tagLen != 16) return "";
    SymEnc_SM4 sm4;
    SymEnc_DES desCipher;
    SymEnc& cipher = des ? static_cast<SymEnc&>(desCipher) : sm4;
    cipher.SetKey(reinterpret_cast<const unsigned char*>(kLinkKey), sizeof kLinkKey - 1);
    unsigned char plain[16];
    cipher.Decrypt(fromServer.data() + 6, 16, plain);
    return std::string(reinterpret_cast<const char*>(plain), sizeof plain);
}

// The first byte of the second frame the gateway sent (the login answer,
// enciphered under the session key) once deciphered with `key`: 1 (FTDC) or
// 2 (compressed) when the key is the one the link runs under.
int InnerTypeOfSecondFrame(const std::vector<uint8_t>& fromServer, const std::string& key,
                           bool des) {
    const size_t first = 4 + fromServer[1] + (fromServer[2] << 8 | fromServer[3]);
    if (fromServer.size() < first + 4 || fromServer[first] != 3) return -1;
    const size_t k = fromServer[first + 2] << 8 | fromServer[first + 3];
    if (fromServer.size() < first + 4 + k || k == 0) return -1;
    SymEnc_SM4 sm4;
    SymEnc_DES desCipher;
    SymEnc& cipher = des ? static_cast<SymEnc&>(desCipher) : sm4;
    cipher.SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    std::vector<unsigned char> plain(k);
    cipher.Decrypt(fromServer.data() + first + 4, k, plain.data());
    return plain[0];
}

void ExpectAbsent(const std::string& where, const std::string& haystack,
                  const std::vector<std::pair<std::string, std::string>>& secrets) {
    for (const auto& [name, secret] : secrets) {
        for (const std::string& form : {secret, Hex(secret, false), Hex(secret, true)})
            EXPECT_EQ(haystack.find(form), std::string::npos) << name << " found in " << where;
    }
}

std::string FieldsText(MsgPackage* pkg) {
    std::string all;
    char text[8192];
    for (int id = API_FirstField(pkg); id >= 0; id = API_NextField(pkg)) {
        const int n = API_GFString(pkg, id, text, sizeof text);
        if (n > 0) all.append(text, static_cast<size_t>(std::min<int>(n, sizeof text)));
        all.push_back('\n');
    }
    return all;
}

TEST(Secrets, NoKeyReachesTheLogOrTheCaller) {
    const std::string loginKey = "LoginKey-16bytes";
    struct Kind {
        const char* name;
        int compress;
        int version;  // 2 negotiates DES, 3 SM4
    };
    for (const Kind& kind : {Kind{"SM4", 0, 3}, Kind{"DES, compressed", 1, 2}}) {
        SCOPED_TRACE(kind.name);
        gwsim::SimConfig cfg = BaseConfig();
        cfg.login.sendC3 = true;
        cfg.login.newKey = loginKey;
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        Relay relay(sim.Port());
        ASSERT_NE(relay.port(), 0);

        Client c(1, kind.compress);
        ASSERT_EQ(c.Connect(relay.port()), 0);
        MsgPackage* answer = nullptr;
        ASSERT_EQ(c.Login(kUser, kDeadlineMs / 1000.0, kind.version, &answer), 0);
        ASSERT_NE(answer, nullptr);
        const std::string answerText = FieldsText(answer);
        ASSERT_EQ(c.SendOrder("secret-order"), 0);
        ASSERT_TRUE(c.seen.WaitPid(kPidOrderAnswer));
        ASSERT_TRUE(c.seen.WaitPid(kPidTrade));
        EXPECT_EQ(c.Logout(), 0);

        const std::string sessionKey = SessionKey(relay.FromServer(), kind.version == 2);
        ASSERT_EQ(sessionKey.size(), 16u) << "the relay saw the negotiation answer";
        const int inner = InnerTypeOfSecondFrame(relay.FromServer(), sessionKey, kind.version == 2);
        EXPECT_EQ(inner, kind.compress ? 2 : 1)
            << "the recovered session key opens the login answer";
        const std::vector<std::pair<std::string, std::string>> secrets = {
            {"link key", kLinkKey}, {"session key", sessionKey}, {"login key", loginKey}};

        ExpectAbsent("the log", LogText(), secrets);
        ExpectAbsent("the login answer", answerText, secrets);
        for (const Delivered& d : c.seen.Packages())
            ExpectAbsent("package " + std::to_string(d.pid), d.allText, secrets);
    }
}

}  // namespace
}  // namespace reliability
