// No copy of a key is left in the process's memory once the connection and
// the packages that carried it are freed: the simulator runs as a program of
// its own (its memory holds the keys, ours must not), the client logs in on
// an enciphered link with the 0xC3 key, sends an order, logs out and frees
// everything; then the test searches its own writable memory (heap, chunk
// pools, stacks) for the link key, the password and the 0xC3 key. The test
// itself holds the keys only masked.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "NeluFTDAPI.h"
#include "reliability/ReliabilitySupport.h"
#include "support/ProcessMemory.h"
#include "support/TempDir.h"

namespace reliability {
namespace {

constexpr uint8_t kMask = 0x5A;

// A key as the test keeps it: every byte XOR kMask.
std::vector<uint8_t> Masked(const char* plain) {
    std::vector<uint8_t> out;
    for (const char* p = plain; *p != '\0'; ++p) out.push_back(static_cast<uint8_t>(*p ^ kMask));
    return out;
}

// The plain key in a buffer of the caller's, to be cleansed after use.
void Unmask(const std::vector<uint8_t>& masked, char* out) {
    for (size_t i = 0; i < masked.size(); ++i) out[i] = static_cast<char>(masked[i] ^ kMask);
    out[masked.size()] = '\0';
}

bool InMemory(const std::vector<uint8_t>& masked) {
    bool supported = false;
    const bool found = testing_support::WritableMemoryHolds(masked, kMask, &supported);
    return supported && found;
}

// Sets a text field from a masked key through a buffer that is cleansed.
void SetSecret(MsgPackage* pkg, int id, const std::vector<uint8_t>& masked) {
    char plain[64];
    Unmask(masked, plain);
    API_SFString(pkg, id, plain, static_cast<int>(masked.size()));
    OPENSSL_cleanse(plain, sizeof plain);
}

uint16_t WaitForPort(const std::string& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        int port = 0;
        if (in >> port && port > 0) return static_cast<uint16_t>(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Runs the simulator as a program of its own (so that its copies of the
// keys are not in this process) knowing kUser with `password`; its port, 0
// when it did not start.
uint16_t StartSimulator(testing_support::ChildProcess& sim, testing_support::TempDir& dir,
                        const std::vector<uint8_t>& linkKey, const std::vector<uint8_t>& password,
                        const std::vector<uint8_t>& newKey, int cipherKind) {
    const std::string portFile = dir.path() + "/port";
    char key[64], user[64], nk[64];
    Unmask(linkKey, key);
    std::string account = std::string(kUser) + ":";
    std::snprintf(user, sizeof user, "%s", account.c_str());
    Unmask(password, user + account.size());
    Unmask(newKey, nk);
    std::string cipher = std::to_string(cipherKind);
    std::vector<char*> args = {
        const_cast<char*>("--port"),
        const_cast<char*>("0"),
        const_cast<char*>("--port-file"),
        const_cast<char*>(portFile.c_str()),
        const_cast<char*>("--link-key"),
        key,
        const_cast<char*>("--user"),
        user,
        const_cast<char*>("--c3"),
        const_cast<char*>("--cipher-kind"),
        cipher.data(),
        const_cast<char*>("--new-key"),
        nk,
        const_cast<char*>("--idle-heartbeat-ms"),
        const_cast<char*>("0"),
    };
    const bool started = sim.Start(NELU_GWSIM_PROGRAM, args);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(user, sizeof user);
    OPENSSL_cleanse(nk, sizeof nk);
    return started ? WaitForPort(portFile) : 0;
}

// A login package of kUser on flow 0 with the masked password and link key.
MsgPackage* LoginPackage(int version, const std::vector<uint8_t>& password,
                         const std::vector<uint8_t>& linkKey) {
    MsgPackage* login = API_AllocPackage();
    API_SetPID(login, 22);
    API_SFInt(login, 155, version);
    API_SFInt(login, 185, 0);
    API_SFString(login, 221, kUser, static_cast<int>(std::strlen(kUser)));
    SetSecret(login, 150, password);
    SetSecret(login, 2, linkKey);
    API_SFString(login, 3, "F3", 2);
    API_SFString(login, 4, "F4", 2);
    return login;
}

TEST(KeyMemory, NoKeyStaysInMemoryAfterFree) {
    bool supported = false;
    testing_support::WritableMemoryHolds({1}, kMask, &supported);
    if (!supported) GTEST_SKIP() << "no search of the process's memory on this platform";
    // Literals live in read-only memory, which the search does not look at.
    const std::vector<uint8_t> linkKey = Masked("LkQ7-x9Zr2-Link");
    const std::vector<uint8_t> password = Masked("Pw83kd-Zq1m");
    const std::vector<uint8_t> newKey = Masked("C3k-5vB8nM2qXt7w");
    struct Kind {
        const char* name;
        int version;  // 3 negotiates SM4, 2 DES
        int cipherKind;
        int compress;
    };
    for (const Kind& kind : {Kind{"SM4", 3, 2, 0}, Kind{"SM4, compressed", 3, 2, 1},
                             Kind{"DES, compressed", 2, 1, 1}}) {
        SCOPED_TRACE(kind.name);
        testing_support::TempDir dir;
        testing_support::ChildProcess sim;
        const uint16_t port = StartSimulator(sim, dir, linkKey, password, newKey, kind.cipherKind);
        ASSERT_NE(port, 0);

        ExchangeConnection* conn = API_CreateExchgConnection(1, kind.compress, 0, -1, -1, 1);
        ASSERT_NE(conn, nullptr);
        char text[8];
        ASSERT_EQ(API_Connect(conn, "127.0.0.1", port, 5000, text), 0);
        MsgPackage* login = LoginPackage(kind.version, password, linkKey);
        ASSERT_EQ(API_Login(conn, login, kDeadlineMs / 1000.0, nullptr), 0);
        // The search sees what is there: the caller's package holds the link
        // key and the password while it lives.
        EXPECT_TRUE(InMemory(linkKey));
        EXPECT_TRUE(InMemory(password));
        API_FreePackage(login);
        // Freed: nothing of the two is left, before anything else can reuse
        // (and so hide) the memory they were in.
        EXPECT_FALSE(InMemory(linkKey)) << "link key, after the login package was freed";
        EXPECT_FALSE(InMemory(password)) << "password, after the login package was freed";

        MsgPackage* order = API_AllocPackage();
        API_SetPID(order, 3);
        API_SFString(order, 98, "IF2601", 6);
        API_SFString(order, 221, kUser, static_cast<int>(std::strlen(kUser)));
        API_SFInt(order, 74, '0');
        API_SFDouble(order, 200, 3900.0, 1);
        API_SFInt(order, 228, 1);
        EXPECT_EQ(API_Send(conn, order), 0);
        API_FreePackage(order);
        MsgPackage* logout = API_AllocPackage();
        API_SetPID(logout, 23);
        API_SFInt(logout, 185, 0);
        API_SFString(logout, 221, kUser, static_cast<int>(std::strlen(kUser)));
        EXPECT_EQ(API_Logout(conn, logout, kDeadlineMs / 1000.0, nullptr), 0);
        API_FreePackage(logout);
        API_FreeExchgConnection(conn);
        sim.Stop();

        EXPECT_FALSE(InMemory(linkKey)) << "link key";
        EXPECT_FALSE(InMemory(password)) << "password";
        EXPECT_FALSE(InMemory(newKey)) << "0xC3 key";
    }
}

TEST(KeyMemory, TheLoginKeptForReconnectingIsCleansedWhenDropped) {
    bool supported = false;
    testing_support::WritableMemoryHolds({1}, kMask, &supported);
    if (!supported) GTEST_SKIP() << "no search of the process's memory on this platform";
    const std::vector<uint8_t> linkKey = Masked("LkR4-q8Wn5-Link");
    const std::vector<uint8_t> password = Masked("Pw27hx-Vt4k");
    const std::vector<uint8_t> newKey = Masked("C3r-8dK2mQ7zYp4v");
    testing_support::TempDir dir;
    testing_support::ChildProcess sim;
    const uint16_t port = StartSimulator(sim, dir, linkKey, password, newKey, 2);
    ASSERT_NE(port, 0);

    ExchangeConnection* conn = API_CreateExchgConnection(1, 0, 0, -1, -1, 1);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(nelu_set_reconnect(conn, 10, 100), 0);
    char text[8];
    // Each way of giving up the kept copy: a logout, a disconnect, the free.
    for (const char* end : {"logout", "disconnect", "free"}) {
        SCOPED_TRACE(end);
        ASSERT_EQ(API_Connect(conn, "127.0.0.1", port, 5000, text), 0);
        MsgPackage* login = LoginPackage(3, password, linkKey);
        ASSERT_EQ(API_Login(conn, login, kDeadlineMs / 1000.0, nullptr), 0);
        API_FreePackage(login);
        // The connection keeps its copy for logging in again.
        EXPECT_TRUE(InMemory(password)) << "the kept login";
        if (std::strcmp(end, "logout") == 0) {
            MsgPackage* logout = API_AllocPackage();
            API_SetPID(logout, 23);
            API_SFInt(logout, 185, 0);
            API_SFString(logout, 221, kUser, static_cast<int>(std::strlen(kUser)));
            EXPECT_EQ(API_Logout(conn, logout, kDeadlineMs / 1000.0, nullptr), 0);
            API_FreePackage(logout);
        } else if (std::strcmp(end, "disconnect") == 0) {
            API_DisConnect(conn);
        } else {
            API_FreeExchgConnection(conn);
            conn = nullptr;
        }
        EXPECT_FALSE(InMemory(password)) << "password";
        EXPECT_FALSE(InMemory(linkKey)) << "link key";
    }
    sim.Stop();
}

// The gateway chooses the text slot of the login record that carries the
// password, so a login or negotiation request cleanses every text slot but
// the user id when it is freed, whether its PID came before the field or
// after it.
TEST(KeyMemory, EveryLoginTextSlotButTheUserIdIsCleansedOnFree) {
    bool supported = false;
    testing_support::WritableMemoryHolds({1}, kMask, &supported);
    if (!supported) GTEST_SKIP() << "no search of the process's memory on this platform";
    struct Case {
        int pid;
        int field;
        bool pidFirst;
    };
    const Case cases[] = {
        {22, 146, true}, {22, 150, true},  {22, 186, true}, {22, 204, true},
        {22, 103, true}, {22, 186, false}, {0, 204, true},  {0, 146, false},
    };
    char last = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PID " << c.pid << ", field " << c.field
                                        << (c.pidFirst ? ", PID first" : ", PID last"));
        // A password of its own for each case: what one case left behind is
        // not taken for the next one's.
        std::vector<uint8_t> password = Masked("Sl0t-Pw-4kq9-");
        password.push_back(static_cast<uint8_t>(last++ ^ kMask));
        MsgPackage* login = API_AllocPackage();
        if (c.pidFirst) API_SetPID(login, c.pid);
        API_SFString(login, 221, kUser, static_cast<int>(std::strlen(kUser)));
        SetSecret(login, c.field, password);
        if (!c.pidFirst) API_SetPID(login, c.pid);
        EXPECT_TRUE(InMemory(password));
        API_FreePackage(login);
        EXPECT_FALSE(InMemory(password)) << "password, after the request was freed";
    }
}

}  // namespace
}  // namespace reliability
