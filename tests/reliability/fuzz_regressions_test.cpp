// Findings of the fuzz targets, each kept as a plain test once it was fixed
// (the crash inputs are under tests/fuzz/regressions/).
#include <gtest/gtest.h>

#include "NeluFTDAPI.h"

namespace {

// fuzz_package_api, copy_empty_string.bin: a present empty string was not
// carried by API_Copy, so a package holding only that field copied to an
// empty package while the copy reported success.
TEST(FuzzRegressions, CopyCarriesAPresentEmptyString) {
    MsgPackage* src = API_AllocPackage();
    MsgPackage* dst = API_AllocPackage();
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    struct Case {
        const char* name;
        bool withOtherField;
    };
    for (const Case& c : {Case{"only field", false}, Case{"among others", true}}) {
        SCOPED_TRACE(c.name);
        API_ClearAll(src);
        API_ClearAll(dst);
        ASSERT_EQ(API_SFString(src, 3, "x", 1), 0);
        ASSERT_EQ(API_SFString(src, 3, "", 0), 0);  // present, now empty
        if (c.withOtherField) {
            ASSERT_EQ(API_SFInt(src, 8, 42), 0);
        }
        ASSERT_EQ(API_GetFieldType(src, 3), NELU_FT_STRING);
        EXPECT_EQ(API_Copy(dst, src), 0);
        EXPECT_EQ(API_GetFieldType(dst, 3), NELU_FT_STRING);
        EXPECT_EQ(API_FieldIsNull(dst, 3), 0);
        char text[4] = {'k', 'k', 'k', 'k'};
        EXPECT_EQ(API_GFString(dst, 3, text, sizeof text), 0);
        EXPECT_EQ(text[0], 'k') << "an empty string writes nothing";
        EXPECT_EQ(API_FirstField(dst), 3);
        if (c.withOtherField) {
            EXPECT_EQ(API_GFInt(dst, 8, 0), 42);
        }
    }
    API_FreePackage(src);
    API_FreePackage(dst);
}

}  // namespace
