/*
 * Exercises the exported package functions one behaviour at a time: a package is allocated, filled
 * through the API_SF setters and read back through the API_GF getters, the type query and the
 * field walk. Results matter as much as values, since -1 stands for a kind the dictionary refuses,
 * -99 for a null argument and -2 for text that was not stored or a time that is out of range. The
 * library must be running for a package to be allocated, so the one test that stops it starts it
 * again before going on. Several tests fill their output buffers with a marker first, so that an
 * unwanted write shows up.
 */
#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "frame/Library.h"
#include "package/MsgPackage.h"

namespace package_api_test {
namespace {

using PackageExports = ApiTest;

// Before API_Init (and after API_Stop) there are no packages to be had.
TEST_F(PackageExports, AllocIsNullWhileTheLibraryIsNotInitialised) {
    // Ends the running library so that the allocation below meets the stopped state. API_Init must
    // then succeed before Alloc can give a package, hence the ASSERT.
    API_Stop();
    EXPECT_EQ(API_AllocPackage(), nullptr);
    ASSERT_EQ(API_Init(s_dir->path().c_str()), 1);
    Package p = Alloc();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(API_GetPID(p.get()), 0xFFFFF);
    EXPECT_EQ(API_FirstField(p.get()), -1);
}

// Every export is safe with a null handle and gives its fixed result.
TEST_F(PackageExports, NullHandleResults) {
    // The marker characters and the preset time are handed to getters that have nothing to give.
    // The buffer is compared with "####" afterwards to show that it was left alone.
    char buf[4] = {'#', '#', '#', '#'};
    tagDateTime dt = MakeDateTime(2024, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(API_GetPID(nullptr), 0xFFFFF);
    EXPECT_EQ(API_GetFieldType(nullptr, 1), 0);
    EXPECT_EQ(API_FieldIsNull(nullptr, 1), 1);
    // A null handle gives -99, not the -1 that ends a walk. A loop that tests just for -1 would
    // therefore not stop on a null package.
    EXPECT_EQ(API_FirstField(nullptr), -99);
    EXPECT_EQ(API_NextField(nullptr), -99);
    EXPECT_EQ(API_Copy(nullptr, nullptr), 1);
    EXPECT_EQ(API_GFChar(nullptr, 6, 'q'), 'q');
    EXPECT_EQ(API_GFInt(nullptr, 8, 77), 77);
    // The default has just the top bit set, so it comes back intact only if the getter keeps all
    // 64 bits and does not pass through a narrower type.
    EXPECT_EQ(API_GFULong(nullptr, 261, 1ULL << 63), 1ULL << 63);
    EXPECT_EQ(API_GFDouble(nullptr, 21, 2.5), 2.5);
    EXPECT_EQ(API_GFString(nullptr, 3, buf, sizeof buf), 0);
    EXPECT_EQ(API_GFDateTime(nullptr, 19, &dt), 0);
    EXPECT_EQ(std::string(buf, 4), "####");
    API_FreePackage(nullptr);
    API_SetPID(nullptr, 3);
    API_ClearField(nullptr, 1);
    API_ClearAll(nullptr);

    Package p = Alloc();
    EXPECT_EQ(API_Copy(p.get(), nullptr), 1);
    EXPECT_EQ(API_Copy(nullptr, p.get()), 1);
    // A missing time gives the same -99 as a missing package, so the result does not tell which
    // argument was null.
    EXPECT_EQ(API_SFDateTime(p.get(), 19, nullptr), -99);
    EXPECT_EQ(API_GFDateTime(p.get(), 19, nullptr), 0);
    // A null destination or text is never touched.
    API_SFString(p.get(), 3, "AB", 2);
    // The field holds "AB", but without a destination the result is 0 and not the length 2. A null
    // pointer thus cannot be used to ask for the size of a text.
    EXPECT_EQ(API_GFString(p.get(), 3, nullptr, 10), 0);
    // The refused null text must not disturb the stored "AB", which the next line still reads with
    // length 2.
    EXPECT_EQ(API_SFString(p.get(), 3, nullptr, 5), -99);
    EXPECT_EQ(API_GFString(p.get(), 3, buf, sizeof buf), 2);
}

// The dictionary check comes before the null check: with a null handle a
// setter answers -1 for a refused kind and -99 for an accepted one.
TEST_F(PackageExports, DictionaryDecidesWhichSettersAFieldAccepts) {
    // One field of each dictionary type: none, char, int, string, double,
    // date-time, int64; then ids beyond the dictionary.
    const int fields[] = {0, 6, 8, 3, 21, 19, 261, 265, 600, 65535};
    struct Setter {
        const char* name;
        int (*call)(int id);
        const char* accepts;  // per field above: 'y' accepted, 'n' refused
    } setters[] = {
        {"SFChar", [](int id) { return API_SFChar(nullptr, id, 'x'); }, "yyynynyyyy"},
        {"SFInt", [](int id) { return API_SFInt(nullptr, id, 1); }, "yyynynyyyy"},
        {"SFULong", [](int id) { return API_SFULong(nullptr, id, 1); }, "yyynynyyyy"},
        {"SFDouble", [](int id) { return API_SFDouble(nullptr, id, 1.0, 2); }, "ynnnynnyyy"},
        {"SFString", [](int id) { return API_SFString(nullptr, id, "x", 1); }, "ynnynnnyyy"},
        {"SFDateTime",
         [](int id) {
             tagDateTime dt = MakeDateTime(2024, 1, 1, 0, 0, 0, 0);
             return API_SFDateTime(nullptr, id, &dt);
         },
         "ynnnnynyyy"},
    };
    // Calling with a null handle makes the dictionary's verdict visible without storing anything.
    // For field 8, the third in the list, SFDouble has 'n' and must give -1; for field 21, the
    // fifth, it has 'y' and must get as far as the null check, giving -99. Field 0 and the ids
    // beyond the dictionary accept all six setters.
    for (const Setter& s : setters) {
        for (std::size_t k = 0; k < std::size(fields); ++k) {
            int expected = s.accepts[k] == 'y' ? -99 : -1;
            EXPECT_EQ(s.call(fields[k]), expected) << s.name << " field " << fields[k];
            // Only the low 16 bits of the id count.
            EXPECT_EQ(s.call(fields[k] + 65536), expected) << s.name << " field " << fields[k];
        }
    }
}

// Each setter here is of a kind that the field refuses. Checking the result alone would miss a
// setter that stores first and refuses afterwards, so the fields and the walk must also show an
// empty package.
TEST_F(PackageExports, RefusedSettersLeaveThePackageUnchanged) {
    Package p = Alloc(0x20);
    EXPECT_EQ(API_SFDouble(p.get(), 8, 1.0, 2), -1);
    EXPECT_EQ(API_SFString(p.get(), 8, "1", 1), -1);
    tagDateTime dt = MakeDateTime(2024, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(API_SFDateTime(p.get(), 8, &dt), -1);
    EXPECT_EQ(API_SFInt(p.get(), 3, 1), -1);
    EXPECT_EQ(API_FieldIsNull(p.get(), 8), 1);
    EXPECT_EQ(API_FieldIsNull(p.get(), 3), 1);
    EXPECT_EQ(API_FirstField(p.get()), -1);
}

// The numeric setters store their own kind; the getters convert.
TEST_F(PackageExports, SettersStoreTheirOwnKind) {
    Package p = Alloc(0x20);
    // Field 21 is a double in the dictionary but accepts an int, and the package then reports type
    // 2, the kind that was stored, not the dictionary's.
    EXPECT_EQ(API_SFInt(p.get(), 21, 5), 0);
    EXPECT_EQ(API_GetFieldType(p.get(), 21), 2);
    EXPECT_EQ(API_GFDouble(p.get(), 21, 0), 5.0);

    EXPECT_EQ(API_SFChar(p.get(), 8, 'A'), 0);
    EXPECT_EQ(API_GetFieldType(p.get(), 8), 1);
    // A char read as an int gives its character code, not a parsed digit.
    EXPECT_EQ(API_GFInt(p.get(), 8, 0), 'A');

    EXPECT_EQ(API_SFULong(p.get(), 262, 0xFFFFFFFFFFFFFFFEULL), 0);
    EXPECT_EQ(API_GetFieldType(p.get(), 262), 6);
    EXPECT_EQ(API_GFULong(p.get(), 262, 0), 0xFFFFFFFFFFFFFFFEULL);
    // The int getter keeps the low 32 bits: 0xFFFFFFFFFFFFFFFE becomes 0xFFFFFFFE, which is -2 as
    // an int. No error is reported for the lost upper half.
    EXPECT_EQ(API_GFInt(p.get(), 262, 0), -2);

    EXPECT_EQ(API_SFDouble(p.get(), 26, 1.5, 20), 0);
    char text[32] = {};
    // Asking for 20 decimals yields fifteen. The text has 17 characters, and the result 18 counts
    // the NUL too.
    EXPECT_EQ(API_GFString(p.get(), 26, text, sizeof text), 18);
    EXPECT_STREQ(text, "1.500000000000000");
}

// String fields and converted fields follow different rules in API_GFString. A string field is
// copied without a NUL and its full length is returned, even when the buffer was too small; a
// number turned into text gets a NUL, which the result includes. An empty text is stored only over
// a field that is already there.
TEST_F(PackageExports, StringSetterAndGetter) {
    Package p = Alloc(0x20);
    EXPECT_EQ(API_SFString(p.get(), 3, "", 0), -2);  // absent: nothing stored
    EXPECT_EQ(API_FieldIsNull(p.get(), 3), 1);
    EXPECT_EQ(API_SFString(p.get(), 3, "ABC", 3), 0);
    char buf[10];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(API_GFString(p.get(), 3, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 4), "ABC#");          // no NUL
    EXPECT_EQ(API_GFString(p.get(), 3, buf, 2), 3);  // cut, full length returned
    EXPECT_EQ(API_SFString(p.get(), 3, "", 0), 0);   // present: now empty
    EXPECT_EQ(API_GetFieldType(p.get(), 3), 3);
    EXPECT_EQ(API_GFString(p.get(), 3, buf, sizeof buf), 0);
    // A negative length is a huge unsigned one: refused, nothing read.
    EXPECT_EQ(API_SFString(p.get(), 4, "X", -1), -2);
    EXPECT_EQ(API_FieldIsNull(p.get(), 4), 1);

    EXPECT_EQ(API_SFInt(p.get(), 8, 42), 0);
    std::memset(buf, '#', sizeof buf);
    // "42" is two characters, so the 3 includes the NUL, and the '#' after it shows that nothing
    // more was written.
    EXPECT_EQ(API_GFString(p.get(), 8, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 4), std::string("42\0#", 4));
    // A negative size is a huge unsigned one: the text and its NUL fit.
    EXPECT_EQ(API_GFString(p.get(), 8, buf, -1), 3);
}

// Here -2 is a warning and the time is stored all the same, unlike the -2 of API_SFString, which
// leaves the field absent. A caller must not take it to mean that the package is unchanged.
TEST_F(PackageExports, DateTimeSetterReportsInvalidTimesButStoresThem) {
    struct Case {
        const char* name;
        tagDateTime dt;
        int result;
    } cases[] = {
        {"epoch", MakeDateTime(1970, 1, 1, 0, 0, 0, 0), 0},
        {"a second before", MakeDateTime(1969, 12, 31, 23, 59, 59, 0), -2},
        {"time of day alone", MakeDateTime(0, 0, 0, 12, 30, 5, 0), -2},
        {"ordinary", MakeDateTime(2024, 3, 7, 9, 5, 0, 999999), 0},
        {"day 32 rolls over", MakeDateTime(2024, 1, 32, 0, 0, 0, 0), 0},
    };
    // A fresh package per case keeps an earlier time from passing for the new one, and the output
    // starts as all ones so that a getter writing nothing would be noticed. The time is read back
    // as it was given: day 32 stays day 32 and is not turned into 1 February.
    for (const Case& c : cases) {
        Package p = Alloc(0x20);
        EXPECT_EQ(API_SFDateTime(p.get(), 19, &c.dt), c.result) << c.name;
        tagDateTime out = MakeDateTime(1, 1, 1, 1, 1, 1, 1);
        EXPECT_EQ(API_GFDateTime(p.get(), 19, &out), 1) << c.name;
        EXPECT_EQ(DateTimeFields(out), DateTimeFields(c.dt)) << c.name;
        EXPECT_EQ(API_GetFieldType(p.get(), 19), 5) << c.name;
    }
}

// The int looks like a date but is not converted. A field of another kind and an absent field both
// give 0, and the caller's struct keeps its old content.
TEST_F(PackageExports, DateTimeGetterConvertsNothing) {
    Package p = Alloc(0x20);
    API_SFInt(p.get(), 8, 20240102);
    tagDateTime out = MakeDateTime(1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(API_GFDateTime(p.get(), 8, &out), 0);
    EXPECT_EQ(API_GFDateTime(p.get(), 9, &out), 0);
    EXPECT_EQ(DateTimeFields(out), DateTimeFields(MakeDateTime(1, 2, 3, 4, 5, 6, 7)));
}

// The fields are set as 700, 5, 3 and walked as 3, 5, 700, so the order of setting does not show.
// Asking again after the end still gives -1.
TEST_F(PackageExports, IterationAndClearing) {
    Package p = Alloc(0x20);
    API_SFInt(p.get(), 700, 1);
    API_SFInt(p.get(), 5, 1);
    API_SFString(p.get(), 3, "x", 1);
    std::vector<int> ids;
    for (int id = API_FirstField(p.get()); id != -1; id = API_NextField(p.get())) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<int>{3, 5, 700}));
    EXPECT_EQ(API_NextField(p.get()), -1);

    API_ClearField(p.get(), 65536 + 5);  // field 5
    EXPECT_EQ(API_FieldIsNull(p.get(), 5), 1);
    API_ClearAll(p.get());
    EXPECT_EQ(API_FirstField(p.get()), -1);
    // Clearing all fields keeps the PID, so a package can be refilled without setting it again.
    EXPECT_EQ(API_GetPID(p.get()), 0x20);
}

TEST_F(PackageExports, FieldIdsUseTheirLow16Bits) {
    Package p = Alloc(0x20);
    EXPECT_EQ(API_SFString(p.get(), 65536 + 1, "ab", 2), 0);
    EXPECT_EQ(API_GetFieldType(p.get(), 1), 3);
    EXPECT_EQ(API_FieldIsNull(p.get(), 65536 + 1), 0);
    EXPECT_EQ(API_FirstField(p.get()), 1);
    char buf[4];
    // -65535 is 0xFFFF0001 in 32 bits, whose low half is 1, the same field that 65537 reached
    // above.
    EXPECT_EQ(API_GFString(p.get(), -65535, buf, sizeof buf), 2);  // low 16 bits: 1
}

// A successful copy replaces the destination as a whole, PID included, rather than merging into
// it. With an empty source the result is 2 and the destination keeps both its PID and its fields.
TEST_F(PackageExports, Copy) {
    Package src = Alloc(0x20);
    Package dst = Alloc(0x30);
    API_SFInt(dst.get(), 8, 1);
    EXPECT_EQ(API_Copy(dst.get(), src.get()), 2);  // empty source: nothing changes
    EXPECT_EQ(API_GFInt(dst.get(), 8, 0), 1);
    EXPECT_EQ(API_GetPID(dst.get()), 0x30);

    API_SFString(src.get(), 3, "hi", 2);
    API_SFDouble(src.get(), 21, 2.25, 2);
    tagDateTime dt = MakeDateTime(2024, 1, 2, 0, 0, 0, 0);
    API_SFDateTime(src.get(), 19, &dt);
    API_SFChar(src.get(), 6, 'Y');
    API_SFULong(src.get(), 261, 9);
    // Field 4 needs a text first, because an empty one on an absent field would not be stored and
    // there would be nothing to carry over.
    API_SFString(src.get(), 4, "x", 1);
    API_SFString(src.get(), 4, "", 0);  // present and empty: carried too
    EXPECT_EQ(API_Copy(dst.get(), src.get()), 0);
    EXPECT_EQ(API_GetFieldType(dst.get(), 4), 3);
    EXPECT_EQ(dst->m_encodedLen, src->m_encodedLen);
    EXPECT_EQ(API_GetPID(dst.get()), 0x20);
    // Field 8 was set in the destination before the copy and is not in the source, so it must be
    // gone.
    EXPECT_EQ(API_FieldIsNull(dst.get(), 8), 1);
    char buf[8];
    EXPECT_EQ(API_GFString(dst.get(), 3, buf, sizeof buf), 2);
    EXPECT_EQ(API_GFDouble(dst.get(), 21, 0), 2.25);
    EXPECT_EQ(API_GFChar(dst.get(), 6, 0), 'Y');
    EXPECT_EQ(API_GFULong(dst.get(), 261, 0), 9u);
    tagDateTime out{};
    EXPECT_EQ(API_GFDateTime(dst.get(), 19, &out), 1);
    EXPECT_EQ(DateTimeFields(out), DateTimeFields(dt));
}

}  // namespace
}  // namespace package_api_test
