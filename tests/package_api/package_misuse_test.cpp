// A caller's mistakes with packages: a second free of the same package is
// logged and ignored, so two later allocations never share one chunk; in the
// AddressSanitizer build a use of a freed package is reported where it
// happens, since the pools poison the chunks they hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ApiFixture.h"
#include "frame/EventLog.h"
#include "package/PoolPoison.h"

namespace package_api_test {
namespace {

class PackageMisuse : public ApiTest {};

std::string LogText() {
    std::ifstream in(g_log.FileName(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(PackageMisuse, SecondFreeIsLoggedAndIgnored) {
    MsgPackage* p = API_AllocPackage();
    ASSERT_NE(p, nullptr);
    API_SFInt(p, 184, 1);
    API_FreePackage(p);
    API_FreePackage(p);  // the caller's mistake
    EXPECT_EQ(Count(LogText(), "API_FreePackage: the package is not in use"), 1u) << LogText();

    // Had the second free been taken, both would get the same chunk.
    MsgPackage* a = API_AllocPackage();
    MsgPackage* b = API_AllocPackage();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    API_SFString(a, 98, "AAAA", 4);
    API_SFString(b, 98, "BBBBBB", 6);
    char text[16] = {};
    EXPECT_EQ(API_GFString(a, 98, text, sizeof text), 4);
    EXPECT_EQ(std::string(text, 4), "AAAA");
    EXPECT_EQ(API_FieldIsNull(b, 184), 1);
    API_FreePackage(a);
    API_FreePackage(b);
    // A package freed, allocated again and freed once is in order.
    EXPECT_EQ(Count(LogText(), "API_FreePackage: the package is not in use"), 1u);
}

using PackageMisuseDeathTest = PackageMisuse;

TEST_F(PackageMisuseDeathTest, UseAfterFreeIsReportedInTheSanitizerBuild) {
    if (!pool_poison::kEnabled)
        GTEST_SKIP() << "pools poison free chunks only under AddressSanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto readAfterFree = [] {
        MsgPackage* p = API_AllocPackage();
        API_SFInt(p, 184, 7);
        API_FreePackage(p);
        std::printf("%d\n", API_GetPID(p));
    };
    EXPECT_DEATH(readAfterFree(), "use-after-poison");
}

}  // namespace
}  // namespace package_api_test
