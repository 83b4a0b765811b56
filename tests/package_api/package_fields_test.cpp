// nelu_package_fields and nelu_package_set_fields: the field list form
// against bytes written out by hand, and the batch setter's results; the
// inbox of received packages in that form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ApiFixture.h"

namespace package_api_test {
namespace {

using Bytes = std::vector<unsigned char>;

// Fields 2 (string "ab"), 6 (char 'A'), 8 (int -5), 19 (date-time
// 2024-01-02 03:04:05.000006), 21 (double 12.5, precision 2), 261 (int64
// 2^40) in a package of PID 7.
const Bytes kForm = {
    0x07, 0x00, 0x00, 0x00,                                               // PID
    0x06, 0x00, 0x00, 0x00,                                               // 6 fields
    0x02, 0x00, 0x06, 0x00, 0x08, 0x00, 0x13, 0x00, 0x15, 0x00,           // ids
    0x05, 0x01,                                                           //
    0x03, 0x01, 0x02, 0x05, 0x04, 0x06,                                   // types
    50,   0,    0,    0,    54,   0,    0,    0,    55,   0,    0,    0,  // offsets
    63,   0,    0,    0,    74,   0,    0,    0,    83,   0,    0,    0,  //
    0x02, 0x00, 'a',  'b',                                                // 2
    'A',                                                                  // 6
    0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                       // 8
    0xE8, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00, 0x00,     // 19
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x29, 0x40, 0x02,                 // 21
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,                       // 261
};

// The same fields as entries of nelu_package_set_fields.
const Bytes kEntries = {
    0x02, 0x00, 0x03, 0x02, 0x00, 'a',  'b',                           // 2
    0x06, 0x00, 0x01, 'A',                                             // 6
    0x08, 0x00, 0x02, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 8
    0x13, 0x00, 0x05, 0xE8, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00,
    0x00, 0x15, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x29, 0x40, 0x02,  // 21
    0x05, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,              // 261
};

// Adds the field list form of a package as one comparable value, so that tests can check a whole
// package against bytes.
class PackageFieldsTest : public ApiTest {
  protected:
    static Bytes FormOf(MsgPackage* pkg) {
        // The first call passes no buffer and just learns the size; the second fills a buffer of
        // exactly that size and must report the same number.
        int n = nelu_package_fields(pkg, nullptr, 0);
        Bytes out(static_cast<size_t>(n));
        EXPECT_EQ(nelu_package_fields(pkg, out.data(), n), n);
        return out;
    }
};

TEST_F(PackageFieldsTest, FormOfEveryTypeMatchesTheBytesByHand) {
    Package p = Alloc(7);
    ASSERT_TRUE(p);
    // Set in another order than the form lists them: ids come ascending.
    tagDateTime dt = MakeDateTime(2024, 1, 2, 3, 4, 5, 6);
    ASSERT_EQ(API_SFULong(p.get(), 261, uint64_t{1} << 40), 0);
    ASSERT_EQ(API_SFDouble(p.get(), 21, 12.5, 2), 0);
    ASSERT_EQ(API_SFDateTime(p.get(), 19, &dt), 0);
    ASSERT_EQ(API_SFInt(p.get(), 8, -5), 0);
    ASSERT_EQ(API_SFChar(p.get(), 6, 'A'), 0);
    ASSERT_EQ(API_SFString(p.get(), 2, "ab", 2), 0);
    // The offsets count from the start of the form. PID and count take 8 bytes, six ids 12, six
    // types 6 and six offsets 24, so the first value is at 50. The string takes 2 + 2 bytes, the
    // char 1, the int 8, the date-time 11, the double with its precision 9 and the int64 8, which
    // ends the form at 91.
    EXPECT_EQ(FormOf(p.get()), kForm);

    // A short buffer gets the size and nothing past its end.
    Bytes small(12, 0xEE);
    // The buffer has 12 bytes but the call is told 10, so the last two act as guards. The result
    // is the full size needed, which a caller must compare with its buffer size before reading the
    // form.
    EXPECT_EQ(nelu_package_fields(p.get(), small.data(), 10), static_cast<int>(kForm.size()));
    EXPECT_EQ(small[10], 0xEE);
    EXPECT_EQ(small[11], 0xEE);

    Package empty = Alloc();
    // Without fields the form is the 8-byte head alone: the PID 0xFFFFF of a package allocated
    // without one, low byte first, and a count of 0.
    EXPECT_EQ(FormOf(empty.get()), (Bytes{0xFF, 0xFF, 0x0F, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(nelu_package_fields(nullptr, small.data(), 12), -99);
}

// The position of a walk is kept with the package, not with the caller. Building the form has to
// visit the fields too, so it must leave that position alone, or the caller's next step would skip
// or repeat fields.
TEST_F(PackageFieldsTest, FormLeavesTheCallersIterationWhereItWas) {
    Package p = Alloc(7);
    ASSERT_EQ(API_SFInt(p.get(), 8, 1), 0);
    ASSERT_EQ(API_SFInt(p.get(), 9, 2), 0);
    ASSERT_EQ(API_SFInt(p.get(), 10, 3), 0);
    EXPECT_EQ(API_FirstField(p.get()), 8);
    FormOf(p.get());
    EXPECT_EQ(API_NextField(p.get()), 9);
    EXPECT_EQ(API_NextField(p.get()), 10);
}

// Entries follow one another as id, type and value, with no table of offsets. Reading the package
// back as a form must give the same bytes that the single setters produced.
TEST_F(PackageFieldsTest, SetFieldsStoresEachEntryAsItsSetter) {
    Package p = Alloc(7);
    int stored = -1;
    ASSERT_EQ(nelu_package_set_fields(p.get(), kEntries.data(), static_cast<int>(kEntries.size()),
                                      0, &stored),
              0);
    EXPECT_EQ(stored, 6);
    EXPECT_EQ(FormOf(p.get()), kForm);
    // An empty batch succeeds even with a null buffer, and the count is written as 0 instead of
    // keeping the 6 from before.
    EXPECT_EQ(nelu_package_set_fields(p.get(), nullptr, 0, 0, &stored), 0);
    EXPECT_EQ(stored, 0);
}

// Each bad entry is placed between two good ones. The first good entry must stay stored, as a
// batch is not undone on failure, and the one after the bad entry must not be reached. The result
// is that of the entry which stopped the batch, and the count says how many went in before it.
TEST_F(PackageFieldsTest, SetFieldsStopsAtTheFirstEntryThatStoresNothing) {
    const Bytes stringOnInt = {0x08, 0x00, 0x03, 0x01, 0x00, 'x'};
    const Bytes emptyString = {0x02, 0x00, 0x03, 0x00, 0x00};
    const Bytes unknownType = {0x08, 0x00, 0x09, 0x00};
    // Type 2 needs eight value bytes and just two are here. It is tested apart from the table,
    // since any entry placed after it would be read as the rest of its value.
    const Bytes truncated = {0x08, 0x00, 0x02, 0x01, 0x00};
    // The value is 2^31, or 2147483648, one more than a 32-bit int can hold.
    const Bytes wideInt = {0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
    const Bytes doubleOnString = {0x02, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1};
    const Bytes good = {0x09, 0x00, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0};  // 9 = 1
    struct Case {
        const char* name;
        const Bytes* bad;
        int rc;
    } cases[] = {
        {"a string on an int field", &stringOnInt, -1},
        {"an empty string on an absent field", &emptyString, -2},
        {"an unknown type", &unknownType, -3},
        {"an int beyond 32 bits", &wideInt, -3},
        {"a double on a string field", &doubleOnString, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Package p = Alloc(7);
        Bytes in = good;
        in.insert(in.end(), c.bad->begin(), c.bad->end());
        in.insert(in.end(), good.begin(), good.end());
        // The last entry starts 11 bytes before the end, and its first byte is the low byte of the
        // id, so this turns field 9 into field 10.
        in[in.size() - good.size()] = 10;  // the entry after it sets field 10
        int stored = -1;
        EXPECT_EQ(
            nelu_package_set_fields(p.get(), in.data(), static_cast<int>(in.size()), 0, &stored),
            c.rc);
        EXPECT_EQ(stored, 1);
        EXPECT_EQ(API_GFInt(p.get(), 9, 0), 1);
        EXPECT_EQ(API_FieldIsNull(p.get(), 10), 1);
        // Holds in all cases: the entries for field 8 are refused, and the others are meant for
        // field 2.
        EXPECT_EQ(API_FieldIsNull(p.get(), 8), 1);
    }
    // An entry cut short by the end of the buffer.
    Package p = Alloc(7);
    // The cut entry is now the last thing in the buffer, so its missing bytes lie past the end and
    // must not be read.
    Bytes in = good;
    in.insert(in.end(), truncated.begin(), truncated.end());
    int stored = -1;
    EXPECT_EQ(nelu_package_set_fields(p.get(), in.data(), static_cast<int>(in.size()), 0, &stored),
              -3);
    EXPECT_EQ(stored, 1);
    // The dictionary check comes before the null check, as in API_SFString.
    EXPECT_EQ(nelu_package_set_fields(nullptr, stringOnInt.data(), 6, 0, nullptr), -1);
    // The same null package gives -99 here because field 9 accepts an int, so the entry gets past
    // the dictionary.
    EXPECT_EQ(nelu_package_set_fields(nullptr, good.data(), 11, 0, nullptr), -99);
}

// Without the flag these two entries would stop the batch with -1 and -2, as the test above shows.
// With it they are stored as they come, so a package can hold a string in a field that the
// dictionary lists as int.
TEST_F(PackageFieldsTest, AsHeldStoresWhatTheDictionaryRefusesAndEmptyTexts) {
    const Bytes in = {0x08, 0x00, 0x03, 0x01, 0x00, 'x',  // string on int field 8
                      0x02, 0x00, 0x03, 0x00, 0x00};      // empty string, field 2
    Package p = Alloc(7);
    int stored = 0;
    ASSERT_EQ(nelu_package_set_fields(p.get(), in.data(), static_cast<int>(in.size()),
                                      NELU_FIELDS_AS_HELD, &stored),
              0);
    EXPECT_EQ(stored, 2);
    EXPECT_EQ(API_GetFieldType(p.get(), 8), NELU_FT_STRING);
    EXPECT_EQ(API_GetFieldType(p.get(), 2), NELU_FT_STRING);
    char text[4] = {'?', '?', '?', '?'};
    // The length 0 alone could also mean an absent field; the type check above is what proves that
    // the empty text is present.
    EXPECT_EQ(API_GFString(p.get(), 2, text, 4), 0);
}

// API_SFDateTime answers -2 for a time before 1970 but stores it. The batch goes by whether
// something was stored, so it carries on to field 9 and returns 0, whereas the -2 of an unstored
// empty string ends it. The year bytes B1 07 are 0x07B1, or 1969.
TEST_F(PackageFieldsTest, DateTimeBefore1970IsStoredAndDoesNotStopTheBatch) {
    const Bytes in = {0x13, 0x00, 0x05, 0xB1, 0x07, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0,  // 1969
                      0x09, 0x00, 0x02, 0x02, 0,    0,    0,    0, 0, 0, 0};
    Package p = Alloc(7);
    ASSERT_EQ(nelu_package_set_fields(p.get(), in.data(), static_cast<int>(in.size()), 0, nullptr),
              0);
    tagDateTime dt{};
    ASSERT_EQ(API_GFDateTime(p.get(), 19, &dt), 1);
    EXPECT_EQ(dt.year, 1969);
    EXPECT_EQ(API_GFInt(p.get(), 9, 0), 2);
}

}  // namespace
}  // namespace package_api_test

namespace package_api_test {
namespace {

// The inbox of received packages, driven from one thread: what the receive
// callback stores, what a take hands over, the bound and the drops.
class InboxTest : public PackageFieldsTest {
  protected:
    // Stores one package with the value in field 8, as the library's receive callback would. The
    // value is what the tests compare to see which packages came through and in what order. A
    // failed ASSERT leaves this helper but not the calling test.
    static void Receive(NeluInbox* box, int pid, int value) {
        Package p = Alloc(pid);
        ASSERT_EQ(API_SFInt(p.get(), 8, value), 0);
        EXPECT_EQ(nelu_inbox_receive(box, nullptr, p.get()), 0);
    }
};

// A take writes each package as a 4-byte length followed by its form. With one int the form is 8 +
// 2 + 1 + 4 = 15 bytes of head and tables plus 8 of value, so 23, and 27 with the length.
TEST_F(InboxTest, TakesEverythingThatCameAsFieldListForms) {
    Inbox box(nelu_inbox_create(0, 0));
    Bytes out(256);
    EXPECT_EQ(nelu_inbox_take(box.get(), out.data(), 256, 0, 0), 0);  // nothing yet
    Receive(box.get(), 0x10003, 1);
    Receive(box.get(), 0x10003, 2);
    Receive(box.get(), 0x11003, 3);
    EXPECT_EQ(nelu_inbox_count(box.get()), 3);
    // One package's form: PID, count 1, id 8, type 2, offset 15, the value.
    const Bytes first = {0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x02, 15,
                         0,    0,    0,    0x01, 0,    0,    0,    0,    0,    0,    0};
    // When not even the first package fits, the result is the size it needs and it stays in the
    // inbox. A result larger than the buffer therefore means that nothing was handed over.
    EXPECT_EQ(nelu_inbox_take(box.get(), out.data(), 10, 0, 0), 4 + 23);  // does not fit
    // The room is exactly enough for two packages, so the third must wait for the next take.
    int n = nelu_inbox_take(box.get(), out.data(), 4 + 23 + 4 + 23, 0, 0);
    ASSERT_EQ(n, 2 * 27);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{23, 0, 0, 0}));
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 27), first);
    EXPECT_EQ(InboxValues(out, n), (std::vector<int>{1, 2}));
    n = nelu_inbox_take(box.get(), out.data(), 256, 0, 0);
    EXPECT_EQ(InboxValues(out, n), (std::vector<int>{3}));
    EXPECT_EQ(nelu_inbox_count(box.get()), 3);  // taken, not yet reported consumed
    // The last argument reports how many taken packages the reader is done with, and these leave
    // the count before the call looks for new ones. Nothing more arrives, so the short wait runs
    // out with 0.
    EXPECT_EQ(nelu_inbox_take(box.get(), out.data(), 256, 5, 3), 0);
    EXPECT_EQ(nelu_inbox_count(box.get()), 0);
}

// With a bound of 2 and no wait, packages 3 and 4 are dropped and the PID reported is that of the
// latest drop. A taken package holds its place until a later take reports it as consumed.
TEST_F(InboxTest, AFullInboxDropsAndCountsUntilConsumedPackagesMakeRoom) {
    Inbox box(nelu_inbox_create(2, 0));
    Bytes out(256);
    for (int i = 1; i <= 4; ++i) Receive(box.get(), 0x10000 + i, i);
    int pid = 0;
    EXPECT_EQ(nelu_inbox_dropped(box.get(), &pid), 2);
    EXPECT_EQ(pid, 0x10004);
    int n = nelu_inbox_take(box.get(), out.data(), 256, 0, 0);
    EXPECT_EQ(InboxValues(out, n), (std::vector<int>{1, 2}));
    Receive(box.get(), 0x10005, 5);  // the two taken still count
    EXPECT_EQ(nelu_inbox_dropped(box.get(), nullptr), 3);
    // Reports two packages as consumed and finds no new one, yet this is what frees the room for
    // package 6.
    EXPECT_EQ(nelu_inbox_take(box.get(), out.data(), 256, 0, 2), 0);
    Receive(box.get(), 0x10006, 6);
    // Takes effect on an inbox in use: package 6 stays in it, and 7 to 9 now go in although the
    // old bound was 2.
    nelu_inbox_set(box.get(), 0, 0);  // no bound from now on
    for (int i = 7; i <= 9; ++i) Receive(box.get(), 0x10000 + i, i);
    n = nelu_inbox_take(box.get(), out.data(), 256, 0, 0);
    EXPECT_EQ(InboxValues(out, n), (std::vector<int>{6, 7, 8, 9}));
    // The count of drops is a running total, which neither a take nor the change of bound sets
    // back.
    EXPECT_EQ(nelu_inbox_dropped(box.get(), nullptr), 3);
}

// A close does not discard packages. The reader gets what was stored before it and only then -1,
// so a loop that ends on a negative result loses nothing.
TEST_F(InboxTest, AClosedInboxHandsOverWhatIsLeftThenEnds) {
    Inbox box(nelu_inbox_create(0, 0));
    Bytes out(256);
    Receive(box.get(), 0x10003, 1);
    nelu_inbox_close(box.get());
    int n = nelu_inbox_take(box.get(), out.data(), 256, -1, 0);  // no wait: one is there
    EXPECT_EQ(InboxValues(out, n), (std::vector<int>{1}));
    // The wait of -1 has no limit, so this call returns only because the inbox is closed and
    // empty.
    EXPECT_EQ(nelu_inbox_take(box.get(), out.data(), 256, -1, 1), -1);
    nelu_inbox_reopen(box.get());
    // After the reopening an empty inbox gives 0 again, meaning nothing yet, rather than the -1
    // that means the end.
    EXPECT_EQ(nelu_inbox_take(box.get(), out.data(), 256, 1, 0), 0);
    // A null inbox looks like a closed one to a reader, which ends its loop, while the receive
    // callback returns the same 0 as for a stored package.
    EXPECT_EQ(nelu_inbox_take(nullptr, out.data(), 256, 0, 0), -1);
    EXPECT_EQ(nelu_inbox_receive(nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace package_api_test
