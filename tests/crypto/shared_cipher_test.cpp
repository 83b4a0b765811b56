// The link's cipher is shared by the sending package, the heartbeat sender
// and the receiving package, which run on different threads.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "CryptoTestUtil.h"
#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"

using crypto_test::Bytes;
using crypto_test::Pattern;

namespace {

void HammerFromThreads(const SymEnc& cipher) {
    constexpr int kThreads = 6;  // more than the SM4 key's context slots
    constexpr int kRounds = 300;
    std::vector<Bytes> plains, expected;
    for (int t = 0; t < kThreads; ++t) {
        plains.push_back(Pattern(40 + 16 * t, static_cast<uint32_t>(t)));
        Bytes out(cipher.EncryptedLength(plains.back().size()));
        cipher.DoEncrypt(plains.back().data(), plains.back().size(), out.data());
        expected.push_back(out);
    }
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Bytes out(expected[t].size()), back(expected[t].size());
            for (int r = 0; r < kRounds; ++r) {
                cipher.DoEncrypt(plains[t].data(), plains[t].size(), out.data());
                cipher.Decrypt(out.data(), out.size(), back.data());
                if (out != expected[t] ||
                    !std::equal(plains[t].begin(), plains[t].end(), back.begin()))
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(SharedCipher, TransformsRunConcurrentlyOnOneObject) {
    const Bytes key = Pattern(16, 99);
    SymEnc_SM4 sm4;
    sm4.SetKey(key.data(), key.size());
    HammerFromThreads(sm4);
    SymEnc_DES des;
    des.SetKey(key.data(), key.size());
    HammerFromThreads(des);
}

}  // namespace

// The one factory of link ciphers, and what each cipher says of its blocks
// (the codec and the session decide lengths on it, not on the type letter).
TEST(CipherFactory, MakesEachTypeAndNothingElse) {
    struct Case {
        char type;
        size_t block;
        bool wholeBlocks;
    };
    for (const Case& c : {Case{'D', 8, false}, Case{'S', 16, true}}) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<SymEnc> cipher = SymEnc::Make(c.type);
        ASSERT_NE(cipher, nullptr);
        EXPECT_EQ(cipher->EncType(), c.type);
        EXPECT_EQ(cipher->BlockSize(), c.block);
        EXPECT_EQ(cipher->WholeBlocksOnly(), c.wholeBlocks);
    }
    for (const char other : {'\0', 'd', 's', 'X'}) EXPECT_EQ(SymEnc::Make(other), nullptr);
}
