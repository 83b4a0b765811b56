// The package trace allocates nothing per package: every operator new of
// the program is counted while packages of every field kind are traced to
// a file (after the thread's first line, which sets up its buffer).
#include <gtest/gtest.h>

#include <string>

#include "NeluFTDAPI.h"
#include "bench/support/AllocCounter.h"
#include "package/MsgPackage.h"
#include "package/PackageTrace.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

namespace {

TEST(PackageTraceAllocations, NoneOnOrOff) {
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/trace.log";
    MsgPackage pkg;
    pkg.PID(0x10003);
    pkg.SFString(144, "ref-1", 5);
    pkg.SFString(2, "secret01", 8);  // a key field: masked in every package
    pkg.SFChar(6, 'N');
    pkg.SFInt(184, 1);
    pkg.SFInt64(261, 42);
    pkg.SFDouble(200, 3900.5, 4);
    pkg.SFDateTime(222, tagDateTime{2026, 12, 25, 1, 2, 3, 0});
    pkg.SFInt(700, 7);
    MsgPackage order;
    order.PID(3);  // fixed-layout form
    order.SFString(98, "IF2601", 6);

    for (const char* format : {"", "json"}) {
        SCOPED_TRACE(format);
        testing_support::SetEnvironment("NELU_TRACE", file.c_str());
        testing_support::SetEnvironment("NELU_TRACE_FORMAT", format);
        ASSERT_EQ(API_Init(dir.path().c_str()), 1);
        package_trace::Trace(package_trace::Direction::In, 1, pkg);  // the thread's buffer
        const uint64_t before = AllocCount();
        for (int i = 0; i < 100; ++i) {
            package_trace::Trace(package_trace::Direction::In, 1, pkg);
            package_trace::Trace(package_trace::Direction::Out, 1, order);
        }
        EXPECT_EQ(AllocCount() - before, 0u);
        API_Stop();
    }
    testing_support::SetEnvironment("NELU_TRACE", "");
    testing_support::SetEnvironment("NELU_TRACE_FORMAT", "");
    const std::string text = testing_support::ReadFile(file);
    EXPECT_EQ(text.find("secret01"), std::string::npos);
    EXPECT_NE(text.find("98:string=\"IF2601\""), std::string::npos);
    EXPECT_NE(text.find("{\"id\":2,\"type\":\"string\",\"masked\":true}"), std::string::npos);
}

}  // namespace
