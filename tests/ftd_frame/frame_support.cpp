#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <memory>

#include "FrameSupport.h"
#include "frame/EventLog.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"

namespace frame_test {

namespace {

// LZO is initialised once for the program, as API_Init does for the library,
// and the event log is opened so that tests can see the codec's log lines.
class FrameEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_EQ(lzo_init(), LZO_E_OK);
        m_dir = std::make_unique<testing_support::TempDir>();
        ASSERT_TRUE(g_log.InitLog(m_dir->path().c_str()));
    }
    void TearDown() override {
        g_log.CloseLogfile();
        m_dir.reset();
    }

  private:
    std::unique_ptr<testing_support::TempDir> m_dir;
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new FrameEnvironment);

void Put(Bytes& out, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

Bytes Hex(const std::string& text) {
    return testing_support::ParseHex(text);
}

Bytes Pattern(size_t length, uint32_t seed) {
    Bytes out(length);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Frame(uint8_t type, const Bytes& tags, const Bytes& content) {
    Bytes out{type, static_cast<unsigned char>(tags.size())};
    Put(out, static_cast<uint32_t>(content.size()), 2);
    return Concat({out, tags, content});
}

Bytes Ftdc(uint32_t tid, char chain, uint16_t series, uint32_t seqNo, uint16_t fieldCount,
           const Bytes& items) {
    Bytes out{1};
    Put(out, tid, 4);
    out.push_back(static_cast<unsigned char>(chain));
    Put(out, series, 2);
    Put(out, seqNo, 4);
    Put(out, fieldCount, 2);
    Put(out, static_cast<uint32_t>(items.size()), 2);
    return Concat({out, items});
}

Bytes Item(uint32_t fieldId, const Bytes& data) {
    Bytes out;
    Put(out, fieldId, 4);
    Put(out, static_cast<uint32_t>(data.size()), 2);
    return Concat({out, data});
}

Bytes Compress(const Bytes& plain) {
    Bytes out(plain.size() + plain.size() / 16 + 64 + 3);
    Bytes work(LZO1X_1_11_MEM_COMPRESS);
    lzo_uint packed = 0;
    EXPECT_EQ(lzo1x_1_11_compress(plain.data(), plain.size(), out.data(), &packed, work.data()),
              LZO_E_OK);
    out.resize(packed);
    return out;
}

int ReadExact(FTDPackage& pkg, const Bytes& bytes) {
    auto copy = std::make_unique<unsigned char[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return pkg.ReadFromBuffer(copy.get(), static_cast<unsigned>(bytes.size()));
}

std::string LogText() {
    g_log.FlushLogfile();
    return testing_support::ReadFile(g_log.FileName());
}

}  // namespace frame_test
