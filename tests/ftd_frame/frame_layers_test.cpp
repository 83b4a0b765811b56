// Compressed and enciphered frames: the order of the layers, their lengths,
// reading them back, and malformed wrappers.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <memory>

#include "FrameSupport.h"
#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"

using namespace frame_test;

namespace {

std::unique_ptr<SymEnc> MakeCipher(char kind) {
    std::unique_ptr<SymEnc> cipher;
    if (kind == 'D')
        cipher = std::make_unique<SymEnc_DES>();
    else
        cipher = std::make_unique<SymEnc_SM4>();
    const Bytes key = Pattern(16, 40);
    cipher->SetKey(key.data(), key.size());
    return cipher;
}

// A package of `frameLength` plain bytes (at least 26): one item filling the
// rest, and a tag for what the content area cannot take.
void Fill(FTDPackage& pkg, size_t frameLength, uint32_t seed) {
    pkg.Clear();
    pkg.m_FTDType = 1;
    pkg.m_TID = 0x3003;
    pkg.m_Chain = 'C';
    pkg.m_SeqSeries = 2;
    pkg.m_SeqNo = 1234567;
    constexpr size_t kMaxItemData = FTDPackage::kContentCapacity - 6;
    size_t dataLen = frameLength - 4 - 16 - 6;
    if (dataLen > kMaxItemData) {
        const size_t tagLen = dataLen - kMaxItemData - 2;
        ASSERT_LE(tagLen, FTDPackage::kTagDataCapacity);
        const Bytes tag = Pattern(tagLen, seed + 1);
        ASSERT_EQ(pkg.AddTag(0x99, tag.data(), tagLen), 0);
        dataLen = kMaxItemData;
    }
    const Bytes data = Pattern(dataLen, seed);
    ASSERT_EQ(pkg.AddFieldItem({0x0005, static_cast<uint16_t>(dataLen), data.data()}), 0);
}

Bytes Write(FTDPackage& pkg) {
    Bytes out(FTDPackage::kImageCapacity);
    out.resize(pkg.WriteToBuffer(out.data(), static_cast<unsigned>(out.size())));
    return out;
}

void ExpectSameFtdc(const FTDPackage& got, const FTDPackage& want) {
    EXPECT_EQ(got.m_FTDType, want.m_FTDType);
    EXPECT_EQ(got.m_TID, want.m_TID);
    EXPECT_EQ(got.m_Chain, want.m_Chain);
    EXPECT_EQ(got.m_SeqSeries, want.m_SeqSeries);
    EXPECT_EQ(got.m_SeqNo, want.m_SeqNo);
    EXPECT_EQ(got.m_FieldCount, want.m_FieldCount);
    ASSERT_EQ(got.m_ContentLen, want.m_ContentLen);
    EXPECT_TRUE(std::equal(got.m_Content, got.m_Content + got.m_ContentLen, want.m_Content));
}

TEST(FrameLayers, EncipheredLengths) {
    // A 100-byte frame: SM4 pads it to 112, the DES-based cipher keeps 100.
    for (auto [kind, sealed] : {std::pair{'S', 112u}, std::pair{'D', 100u}}) {
        SCOPED_TRACE(kind);
        auto cipher = MakeCipher(kind);
        FTDPackage plain(0, 0), sealedPkg(0, 1);
        sealedPkg.m_Cipher = cipher.get();
        Fill(plain, 100, 1);
        Fill(sealedPkg, 100, 1);
        const Bytes image = Write(plain);
        ASSERT_EQ(image.size(), 100u);
        const Bytes frame = Write(sealedPkg);
        ASSERT_EQ(frame.size(), 4 + sealed);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4),
                  (Bytes{3, 0, static_cast<unsigned char>(sealed >> 8),
                         static_cast<unsigned char>(sealed)}));
        Bytes expected(cipher->EncryptedLength(image.size()));
        cipher->DoEncrypt(image.data(), image.size(), expected.data());
        EXPECT_EQ(Bytes(frame.begin() + 4, frame.end()), expected);
    }
}

TEST(FrameLayers, EncipheredHeartbeat) {
    auto cipher = MakeCipher('S');
    FTDPackage pkg(0, 1);
    pkg.m_Cipher = cipher.get();
    ASSERT_EQ(pkg.AddTag(4, nullptr, 0), 0);
    const Bytes frame = Write(pkg);
    ASSERT_EQ(frame.size(), 20u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), Hex("03 00 00 10"));
    Bytes plain(16);
    cipher->Decrypt(frame.data() + 4, 16, plain.data());
    EXPECT_EQ(plain, Hex("00 02 00 00 04 00 00000000 00000000 0000"));
}

TEST(FrameLayers, CompressThenEncipher) {
    for (char kind : {'S', 'D'}) {
        SCOPED_TRACE(kind);
        auto cipher = MakeCipher(kind);
        FTDPackage plainPkg(0, 0), both(1, 1);
        both.m_Cipher = cipher.get();
        Fill(plainPkg, 300, 2);
        Fill(both, 300, 2);
        const Bytes plain = Write(plainPkg);
        const Bytes frame = Write(both);
        ASSERT_GT(frame.size(), 4u);
        EXPECT_EQ(frame[0], 3);
        EXPECT_EQ(frame[1], 0);
        const unsigned k = frame[2] << 8 | frame[3];
        ASSERT_EQ(k + 4u, frame.size());

        // Deciphered: a compressed frame.
        Bytes inner(k);
        cipher->Decrypt(frame.data() + 4, k, inner.data());
        EXPECT_EQ(inner[0], 2);
        EXPECT_EQ(inner[1], 0);
        const unsigned packed = inner[2] << 8 | inner[3];
        ASSERT_LE(packed + 4u, k);

        // Decompressed: the plain frame.
        Bytes image(FTDPackage::kImageCapacity);
        lzo_uint produced = image.size();
        ASSERT_EQ(lzo1x_decompress_safe(inner.data() + 4, packed, image.data(), &produced, nullptr),
                  LZO_E_OK);
        image.resize(produced);
        EXPECT_EQ(image, plain);

        // The other end reads the innermost package and the outer length.
        FTDPackage peer(1, 1);
        auto peerCipher = MakeCipher(kind);
        peer.m_Cipher = peerCipher.get();
        ASSERT_EQ(ReadExact(peer, frame), static_cast<int>(frame.size()));
        ExpectSameFtdc(peer, plainPkg);
    }
}

TEST(FrameLayers, RoundTripsAcrossFlagsCiphersAndSizes) {
    for (int flags = 0; flags < 4; ++flags) {
        for (char kind : {'S', 'D'}) {
            auto cipher = MakeCipher(kind);
            for (size_t length : {26, 27, 100, 1000, 4096}) {
                SCOPED_TRACE(testing::Message() << flags << kind << length);
                FTDPackage writer(flags & 1, flags & 2), reader(0, 0);
                writer.m_Cipher = reader.m_Cipher = cipher.get();
                Fill(writer, length, static_cast<uint32_t>(length));
                const Bytes frame = Write(writer);
                ASSERT_GT(frame.size(), 3u);
                ASSERT_EQ(ReadExact(reader, frame), static_cast<int>(frame.size()));
                ExpectSameFtdc(reader, writer);
                // Every proper prefix of the frame is incomplete.
                for (size_t cut : {size_t{0}, size_t{3}, frame.size() / 2, frame.size() - 1})
                    EXPECT_EQ(ReadExact(reader, Bytes(frame.begin(), frame.begin() + cut)), 0);
            }
        }
    }
}

TEST(FrameLayers, ImagesBeyondTheUnwrappingAreaAreNotWritten) {
    // Incompressible: the compressed image of a 4158-byte frame does not fit
    // in 4160 bytes; a plain frame over 4160 bytes is not compressed at all
    // (the reader's decompressor stops there).
    FTDPackage pkg(1, 0);
    Fill(pkg, 4120, 3);
    EXPECT_GT(Write(pkg).size(), 4120u);
    Fill(pkg, 4158, 3);
    EXPECT_EQ(Write(pkg).size(), 0u);
    Fill(pkg, 4161, 3);
    EXPECT_EQ(Write(pkg).size(), 0u);
    // Compressible content of the same size is fine.
    pkg.Clear();
    pkg.m_FTDType = 1;
    const Bytes zeros(4094, 0);
    ASSERT_EQ(pkg.AddFieldItem({1, 4094, zeros.data()}), 0);
    EXPECT_GT(Write(pkg).size(), 0u);

    // Enciphered, the frame must leave room for the outer header.
    auto cipher = MakeCipher('D');
    FTDPackage sealed(0, 1);
    sealed.m_Cipher = cipher.get();
    Fill(sealed, 4156, 4);
    EXPECT_EQ(Write(sealed).size(), 4160u);
    Fill(sealed, 4157, 4);
    EXPECT_EQ(Write(sealed).size(), 0u);
}

struct WrapperCase {
    const char* name;
    char cipher;  // 0: none attached
    Bytes frame;
    int result;
};

Bytes Sealed(char kind, const Bytes& image) {
    auto cipher = MakeCipher(kind);
    Bytes out(cipher->EncryptedLength(image.size()));
    cipher->DoEncrypt(image.data(), image.size(), out.data());
    return Frame(3, {}, out);
}

TEST(FrameLayers, MalformedWrappers) {
    const Bytes beat = Hex("00 02 00 00 04 00");
    const Bytes inconsistent = Hex("01 00 00 00");
    const std::vector<WrapperCase> cases = {
        {"compressed empty payload", 0, Frame(2, {}, {}), -3},
        {"compressed garbage", 0, Frame(2, {}, Hex("FF FF FF FF FF")), -3},
        {"compressed incomplete frame", 0, Frame(2, {}, Compress(Hex("01 00 00 20 01 02"))), -3},
        {"compressed invalid frame", 0, Frame(2, {}, Compress(inconsistent)), -3},
        {"compressed image beyond 4160 bytes", 0,
         Frame(2, {}, Compress(Frame(0, {}, Bytes(4200, 0)))), -3},
        {"compressed in compressed", 0, Frame(2, {}, Compress(Frame(2, {}, Compress(beat)))), -6},
        {"compressed keep-alive", 0, Frame(2, {}, Compress(beat)), 4 + int(Compress(beat).size())},
        {"enciphered without cipher", 0, Sealed('D', beat), -4},
        {"enciphered empty", 'D', Frame(3, {}, {}), -4},
        {"enciphered invalid frame", 'D', Sealed('D', inconsistent), -4},
        {"enciphered incomplete frame", 'S', Sealed('S', Hex("01 00 00 30 01")), -4},
        {"enciphered in enciphered", 'D', Sealed('D', Sealed('D', beat)), -7},
        {"SM4 partial block", 'S', Frame(3, {}, Pattern(20, 5)), -4},
        {"enciphered beyond 4160 bytes", 'D', Sealed('D', Frame(0, {}, Bytes(4160, 0))), -4},
        {"enciphered keep-alive, DES", 'D', Sealed('D', beat), 10},
        {"enciphered keep-alive, SM4", 'S', Sealed('S', beat), 20},
        {"compressed inside enciphered", 'S', Sealed('S', Frame(2, {}, Compress(beat))), -1},
    };
    for (const WrapperCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SymEnc> cipher;
        FTDPackage pkg(0, 0);
        if (c.cipher != 0) {
            cipher = MakeCipher(c.cipher);
            pkg.m_Cipher = cipher.get();
        }
        const int expected = c.result == -1 ? static_cast<int>(c.frame.size()) : c.result;
        EXPECT_EQ(ReadExact(pkg, c.frame), expected);
    }
}

TEST(FrameLayers, ExtraBytesAfterTheInnerFrameAreAcceptedAndLogged) {
    const Bytes beat = Hex("00 02 00 00 04 00");
    FTDPackage pkg(0, 0);
    const Bytes compressed = Frame(2, {}, Compress(Concat({beat, Hex("AA BB CC")})));
    EXPECT_EQ(ReadExact(pkg, compressed), static_cast<int>(compressed.size()));
    EXPECT_EQ(pkg.m_FTDType, 0);
    EXPECT_EQ(pkg.m_TagCount, 1);
    EXPECT_NE(LogText().find("compress data have too many data"), std::string::npos);

    // The DES-based cipher keeps the length, so extra bytes are unusual and
    // logged; SM4's padding is normal and not logged.
    auto sm4 = MakeCipher('S');
    pkg.m_Cipher = sm4.get();
    EXPECT_EQ(ReadExact(pkg, Sealed('S', beat)), 20);
    EXPECT_EQ(LogText().find("Encrypt data has too much data"), std::string::npos);
    auto des = MakeCipher('D');
    pkg.m_Cipher = des.get();
    const Bytes sealed = Sealed('D', Concat({beat, Hex("01 02")}));
    EXPECT_EQ(ReadExact(pkg, sealed), static_cast<int>(sealed.size()));
    EXPECT_NE(LogText().find("Encrypt data has too much data"), std::string::npos);
}

TEST(FrameLayers, NestingDepthIsBounded) {
    // Wrappers alternate, as the nesting rule allows: compressed, enciphered,
    // compressed, ... Eight levels are read; a ninth is refused instead of
    // unwrapping without end.
    auto des = MakeCipher('D');
    Bytes frame = Hex("00 02 00 00 04 00");
    for (int level = 1; level <= 9; ++level) {
        if (level % 2 == 1) {
            frame = Frame(2, {}, Compress(frame));
        } else {
            Bytes sealed(frame.size());
            des->DoEncrypt(frame.data(), frame.size(), sealed.data());
            frame = Frame(3, {}, sealed);
        }
        FTDPackage pkg(0, 0);
        pkg.m_Cipher = des.get();
        const int result = ReadExact(pkg, frame);
        if (level <= 8) {
            EXPECT_EQ(result, static_cast<int>(frame.size())) << level;
            EXPECT_EQ(pkg.m_FTDType, 0);
        } else {
            EXPECT_LT(result, 0) << level;
        }
    }
}

TEST(FrameLayers, HostileWrappedPayloadsNeverReadOutside) {
    // Random payloads behind both wrapper types, each in an exactly sized
    // buffer: any result is a length or a code, never a read past the input.
    auto sm4 = MakeCipher('S');
    auto des = MakeCipher('D');
    for (uint32_t seed = 0; seed < 600; ++seed) {
        const size_t size = 1 + seed * 7 % 300;
        Bytes payload = Pattern(size, seed);
        const uint8_t type = seed % 2 == 0 ? 2 : 3;
        if (seed % 4 == 1) payload.resize((size + 15) / 16 * 16, 0);
        const Bytes frame = Frame(type, {}, payload);
        FTDPackage pkg(0, 0);
        pkg.m_Cipher = seed % 4 == 1 ? static_cast<SymEnc*>(sm4.get()) : des.get();
        const int result = ReadExact(pkg, frame);
        EXPECT_TRUE(result == static_cast<int>(frame.size()) || result < 0) << seed;
    }
}

}  // namespace
