#include "session/SessionFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace sf = session_frames;

namespace {

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) {
    return std::vector<uint8_t>(p, p + n);
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> Counting(uint8_t first, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

}  // namespace

TEST(SessionFrames, NegotiationFrameForBothCiphers) {
    struct Case {
        bool des;
        size_t cipherLen;
        std::vector<uint8_t> header;
    };
    const Case cases[] = {
        {true, 34, {0x40, 51, 0x00, 0x00, 0x10, 49}},
        {false, 48, {0x41, 65, 0x00, 0x00, 0x12, 63}},
    };
    uint8_t user[sf::kNegoUserIdLen] = {'u', 's', 'e', 'r', '0', '1'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.des ? "DES" : "SM4");
        const std::vector<uint8_t> cipher = Counting(0xA0, c.cipherLen);
        uint8_t out[sf::kNegoMaxFrameLen + 8];
        std::memset(out, 0xEE, sizeof out);
        const size_t n = sf::WriteNegotiationFrame(c.des, user, cipher.data(), out);
        const std::vector<uint8_t> userBytes = {'u', 's', 'e', 'r', '0', '1', 0, 0,
                                                0,   0,   0,   0,   0,   0,   0};
        const std::vector<uint8_t> expected = Concat({c.header, userBytes, cipher});
        ASSERT_EQ(n, c.des ? 55u : 69u);
        EXPECT_EQ(Bytes(out, n), expected);
        EXPECT_EQ(out[n], 0xEE) << "wrote past the frame";
    }
}

TEST(SessionFrames, LoginVersionTagIsLittleEndianThenThree) {
    uint8_t tag[sf::kLoginVersionTagLen];
    sf::WriteLoginVersionTag(0x02020107u, tag);  // version 2.2.1.7
    EXPECT_EQ(Bytes(tag, 5), (std::vector<uint8_t>{0x07, 0x01, 0x02, 0x02, 0x03}));
}

TEST(SessionFrames, LoginFixedMembersLeaveTextSlotsAlone) {
    struct Case {
        uint8_t flow;
        char letter;
        int version;
        const char* platform;
        const char* versionText;
    };
    const Case cases[] = {
        {0, 'L', 3, "L6B17", "3       "},
        {2, 'W', 12345678, "W6B17", "12345678"},
        {6, 'L', -5, "L6B17", "-5      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versionText);
        uint8_t record[sf::kLoginRecordLen];
        std::memset(record, 0x7E, sizeof record);
        sf::WriteLoginFixedMembers(c.flow, c.letter, c.version, record);
        EXPECT_EQ(record[0], c.flow);
        EXPECT_EQ(std::memcmp(record + 64, c.platform, 5), 0);
        EXPECT_EQ(std::memcmp(record + 89, c.versionText, 8), 0);
        // Bytes outside the three members are untouched (no terminators).
        for (size_t i = 1; i < sf::kLoginRecordLen; ++i) {
            if ((i >= 64 && i < 69) || (i >= 89 && i < 97)) continue;
            ASSERT_EQ(record[i], 0x7E) << "byte " << i;
        }
    }
}

TEST(SessionFrames, NulPaddedAddressSlot) {
    uint8_t slot[22];
    std::memset(slot, 0x7E, sizeof slot);
    sf::WriteNulPadded("127.0.0.1", slot, 20);
    const std::vector<uint8_t> expected = {'1', '2', '7', '.', '0', '.', '0', '.', '1', 0,
                                           0,   0,   0,   0,   0,   0,   0,   0,   0,   0};
    EXPECT_EQ(Bytes(slot, 20), expected);
    EXPECT_EQ(slot[20], 0x7E);

    sf::WriteNulPadded("255.255.255.255:65535x", slot, 20);
    EXPECT_EQ(std::memcmp(slot, "255.255.255.255:6553", 20), 0);
    EXPECT_EQ(slot[20], 0x7E);
}

TEST(SessionFrames, FlowStartItem) {
    struct Case {
        uint8_t flow;
        int32_t seq;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {1, 1, {0x00, 0x01, 0x00, 0x00, 0x00, 0x01}},
        {6, 0x01020304, {0x00, 0x06, 0x01, 0x02, 0x03, 0x04}},
        {2, -1, {0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        uint8_t out[sf::kFlowStartLen];
        sf::WriteFlowStartItem(c.flow, c.seq, out);
        EXPECT_EQ(Bytes(out, 6), c.bytes) << "seq " << c.seq;
    }
}

TEST(SessionFrames, HeartbeatFrames) {
    EXPECT_EQ(Bytes(sf::kHeartbeatPlain, 6),
              (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00, 0x04, 0x00}));
    uint8_t out[sf::kHeartbeatMaxFrameLen];
    EXPECT_EQ(sf::WriteEncipheredHeader(6, out), 10u);
    EXPECT_EQ(Bytes(out, 4), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x06}));
    EXPECT_EQ(sf::WriteEncipheredHeader(16, out), 20u);
    EXPECT_EQ(Bytes(out, 4), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x10}));
}
