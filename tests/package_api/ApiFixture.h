#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "NeluFTDAPI.h"
#include "support/DateTimes.h"
#include "support/TempDir.h"

namespace package_api_test {

// An inbox of received packages, freed at the end of its scope.
struct InboxDeleter {
    void operator()(NeluInbox* b) const { nelu_inbox_free(b); }
};
using Inbox = std::unique_ptr<NeluInbox, InboxDeleter>;

// The packages of one inbox take (`n` bytes at `out`), by the value of their
// field 8: the tests' packages hold only that field, so its int64 is the
// last 8 bytes of each package's form.
inline std::vector<int> InboxValues(const std::vector<unsigned char>& out, int n) {
    std::vector<int> values;
    for (int at = 0; at < n;) {
        uint32_t size = 0;
        std::memcpy(&size, out.data() + at, 4);
        int64_t v = 0;
        std::memcpy(&v, out.data() + at + 4 + size - 8, 8);
        values.push_back(static_cast<int>(v));
        at += 4 + static_cast<int>(size);
    }
    return values;
}

// The library is initialised once for the suite; each test takes its
// packages through the exports.
class ApiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = new testing_support::TempDir();
        ASSERT_EQ(API_Init(s_dir->path().c_str()), 1);
    }
    static void TearDownTestSuite() {
        API_Stop();
        delete s_dir;
        s_dir = nullptr;
    }

    struct Deleter {
        void operator()(MsgPackage* p) const { API_FreePackage(p); }
    };
    using Package = std::unique_ptr<MsgPackage, Deleter>;

    static Package Alloc(int pid = -1) {
        Package p(API_AllocPackage());
        if (p && pid != -1) API_SetPID(p.get(), pid);
        return p;
    }

    static inline testing_support::TempDir* s_dir = nullptr;
};

using testing_support::MakeDateTime;

// The members of a packed record as plain numbers, for comparing.
struct DateTimeFields {
    unsigned y, mo, d, h, mi, s, us;
    explicit DateTimeFields(const tagDateTime& dt)
        : y(dt.year),
          mo(dt.month),
          d(dt.day),
          h(dt.hour),
          mi(dt.minute),
          s(dt.second),
          us(dt.microsecond) {}
    bool operator==(const DateTimeFields&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const DateTimeFields& f) {
    return os << f.y << '-' << f.mo << '-' << f.d << ' ' << f.h << ':' << f.mi << ':' << f.s << '.'
              << f.us;
}

}  // namespace package_api_test
