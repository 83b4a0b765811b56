#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ftd/PackageSink.h"
#include "package/MsgPackage.h"

namespace records_test {

// A record written out by hand: `size` bytes of `fill`, then values placed
// at their offsets.
class RecordBytes {
  public:
    explicit RecordBytes(size_t size, char fill = ' ') : m_bytes(size, fill) {}

    RecordBytes& Text(size_t offset, std::string_view text) {
        std::memcpy(&m_bytes[offset], text.data(), text.size());
        return *this;
    }
    // A big-endian integer of `width` bytes.
    RecordBytes& BigEndian(size_t offset, uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i)
            m_bytes[offset + i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
        return *this;
    }

    const std::string& str() const { return m_bytes; }
    const char* data() const { return m_bytes.data(); }
    uint16_t size() const { return static_cast<uint16_t>(m_bytes.size()); }

  private:
    std::string m_bytes;
};

// Stands in for the session of the link: delivers a package as the
// session does (NotifyRecvPkg_ifHas only when it holds the field), checks
// the package's own rules, lets the test look at it, and empties it.
class FakeSession : public PackageSink {
  public:
    void NotifyRecvPkg_ifHas(MsgPackage* pkg, int fieldId) override {
        if (pkg->GetFieldType(static_cast<unsigned short>(fieldId)) != 0)
            NotifyRecvedPackages(pkg, true);
    }
    void NotifyRecvedPackages(MsgPackage* pkg, bool moreFollows) override {
        ++delivered;
        EXPECT_STREQ(pkg->CheckInvariants(), nullptr);
        Look(*pkg, moreFollows);
        pkg->ClearAll();
    }
    int delivered = 0;

  protected:
    // What a test sees of each delivered package.
    virtual void Look(MsgPackage&, bool) {}
};

// The text form of a field as the package getter gives it ("" when absent).
inline std::string FieldText(MsgPackage& pkg, uint16_t id) {
    char buf[512];
    int n = pkg.GFString(id, buf, sizeof buf);
    if (n <= 0) return {};
    std::string s(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf);
    if (pkg.GetFieldType(id) != FT_STRING && !s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// One expected field: its type and its text form.
struct FieldExpect {
    uint16_t id;
    uint32_t type;
    std::string text;
};

// A fresh package in free form with the given PID.
inline MsgPackage* FreeFormPackage(int pid) {
    MsgPackage* pkg = MsgPackage::Create(128);
    pkg->PID(0x10000);  // any PID without a layout leaves the fixed form for good
    pkg->PID(pid);
    return pkg;
}

}  // namespace records_test
