// The generic record decoder and encoder, checked against records written
// out by hand byte by byte.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RecordTestSupport.h"
#include "frame/EventLog.h"
#include "ftd/FtdRecords.h"
#include "ftd/RecordFunctions.h"
#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "package/ValueCodec.h"
#include "support/TempDir.h"

namespace {

using records_test::FieldExpect;
using records_test::FieldText;
using records_test::RecordBytes;
using PkgPtr = MsgPackagePtr;

// Builds a package with the PID of a received message, 0x10000 plus the TID, and hands it to a
// smart pointer, so each test gets a package without fields and need not release it.
PkgPtr ResponsePackage(int tid) {
    return PkgPtr(records_test::FreeFormPackage(0x10000 + tid));
}

// Checks the listed fields only, so an extra field goes unnoticed here. Tests that need the exact
// set also compare FieldCount. An entry of type FT_NONE with empty text states that the field is
// absent.
void ExpectFields(MsgPackage& pkg, const std::vector<FieldExpect>& expected) {
    for (const FieldExpect& e : expected) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(static_cast<uint32_t>(pkg.GetFieldType(e.id)), e.type);
        EXPECT_EQ(FieldText(pkg, e.id), e.text);
    }
}

// Number of fields the package holds.
int FieldCount(MsgPackage& pkg) {
    int n = 0;
    for (int id = pkg.FirstField(); id >= 0; id = pkg.NextField()) ++n;
    return n;
}

// ---- OrderInsertFieldE_TAG, both ways ----

// The order record with every member set; the 14 spare bytes are spaces.
RecordBytes OrderInsertBytes() {
    // The characters at 95, 96 and 97 are three separate one-byte members, written here in one go,
    // and 126 to 128 are three more. The integer 0xFFFFFFFE is -2 in two's complement, and the
    // decimal 000000123400 is 12.34 with four implied places.
    RecordBytes r(197);
    r.Text(0, "ORD0000001")
        .Text(20, "ACC-24")
        .Text(44, "trader01")
        .Text(59, "C001")
        .Text(67, "EX")
        .Text(75, "ag2406")
        .Text(95, "013")
        .Text(98, "000000123400")
        .Text(110, "-00000015000")
        .BigEndian(122, 5, 4)
        .Text(126, "AB5")
        .Text(129, "20240131")
        .BigEndian(137, 0xFFFFFFFE, 4)
        .Text(141, "1")
        .Text(142, "093005")
        .Text(162, "ORDREF")
        .Text(168, "2")
        .Text(169, "M1")
        .BigEndian(189, 0x0102030405060708ull, 8);
    return r;
}

// One-byte members stored as integers give the character's code, so '0' reads as 48; field 123 is
// the exception and stays a character. The eight bytes 01 to 08 read with the high byte first give
// 72623859790382856.
const std::vector<FieldExpect> kOrderInsertFields = {
    {144, FT_STRING, "ORD0000001"},
    {141, FT_STRING, "ACC-24"},
    {221, FT_STRING, "trader01"},
    {146, FT_STRING, "C001"},
    {58, FT_STRING, "EX"},
    {98, FT_STRING, "ag2406"},
    {74, FT_INT, "48"},
    {133, FT_INT, "49"},
    {90, FT_INT, "51"},
    {200, FT_DOUBLE, "12.3400"},
    {108, FT_DOUBLE, "-1.5000"},
    {228, FT_INT, "5"},
    {145, FT_INT, "65"},
    {121, FT_INT, "66"},
    {123, FT_CHAR, "5"},
    {222, FT_DATETIME, "2024-01-31"},
    {128, FT_INT, "-2"},
    {27, FT_INT, "49"},
    {96, FT_DATETIME, "09:30:05"},
    {127, FT_STRING, "ORDREF"},
    {62, FT_INT, "50"},
    {164, FT_STRING, "M1"},
    {261, FT_INT64, "72623859790382856"},
};

TEST(RecordDecode, OrderInsertSetsEveryMember) {
    RecordBytes bytes = OrderInsertBytes();
    bytes.Text(148, "ZZZZZZZZZZZZZZ");  // spare bytes are not read
    auto pkg = ResponsePackage(3);
    DecodeRecord(ftd_records::OrderInsertFieldE, bytes.data(), bytes.size(), pkg.get());
    ExpectFields(*pkg, kOrderInsertFields);
    // The exact count shows that the junk written into the spare bytes has produced no field of
    // its own.
    EXPECT_EQ(FieldCount(*pkg), static_cast<int>(kOrderInsertFields.size()));
    int prec = 0;
    EXPECT_DOUBLE_EQ(pkg->GFDouble(200, &prec, 0.0), 12.34);
    // The precision is that of the member, four places, although 12.34 needs only two.
    EXPECT_EQ(prec, 4);
}

// Sets the fields of the hand-written order record through the setters.
void SetOrderFields(MsgPackage& pkg) {
    pkg.SFString(144, "ORD0000001", 10);
    pkg.SFString(141, "ACC-24", 6);
    pkg.SFString(221, "trader01", 8);
    pkg.SFString(146, "C001", 4);
    pkg.SFString(58, "EX", 2);
    pkg.SFString(98, "ag2406", 6);
    pkg.SFInt(74, '0');
    pkg.SFInt(133, '1');
    pkg.SFInt(90, '3');
    // The precision given here is 2, yet the record must hold 000000123400: the number of places
    // written comes from the record member and not from the field.
    pkg.SFDouble(200, 12.34, 2);
    pkg.SFDouble(108, -1.5, 4);
    pkg.SFInt(228, 5);
    pkg.SFInt(145, 'A');
    pkg.SFInt(121, 'B');
    pkg.SFChar(123, '5');
    tagDateTime date{};
    date.year = 2024;
    date.month = 1;
    date.day = 31;
    pkg.SFDateTime(222, date);
    pkg.SFInt(128, -2);
    pkg.SFInt(27, '1');
    // Only the time parts are set and the date stays zero, since the member holds just six digits
    // of time.
    tagDateTime time{};
    time.hour = 9;
    time.minute = 30;
    time.second = 5;
    pkg.SFDateTime(96, time);
    pkg.SFString(127, "ORDREF", 6);
    pkg.SFInt(62, '2');
    pkg.SFString(164, "M1", 2);
    pkg.SFInt64(261, 0x0102030405060708ll);
}

TEST(RecordEncode, OrderInsertFromFreeFormFields) {
    auto pkg = PkgPtr(records_test::FreeFormPackage(3));
    SetOrderFields(*pkg);
    // The buffer starts with a byte that the expected record does not contain, so a byte the
    // encoder leaves unwritten shows up. EncodeRecord is given no length, so the buffer must have
    // the full size of the record.
    std::string out(197, '\x7F');
    EncodeRecord(ftd_records::OrderInsertFieldE, pkg.get(), out.data());
    EXPECT_EQ(out, OrderInsertBytes().str());
}

TEST(RecordEncode, AbsentFieldsGiveSpacesAndZeros) {
    auto pkg = PkgPtr(records_test::FreeFormPackage(3));
    pkg->SFInt(90, '3');  // one field, so the package is not empty
    std::string out(197, '\x7F');
    EncodeRecord(ftd_records::OrderInsertFieldE, pkg.get(), out.data());
    RecordBytes expected(197);
    // Absence is written by kind of member: spaces for text, characters, dates and times, the
    // digit zero for decimals, and binary zero for integers. A decimal filled with spaces or an
    // integer filled with digits would fail here.
    expected.Text(97, "3")
        .Text(98, "000000000000")
        .Text(110, "000000000000")
        .BigEndian(122, 0, 4)
        .BigEndian(137, 0, 4)
        .BigEndian(189, 0, 8);
    EXPECT_EQ(out, expected.str());
}

// Decimals are cut after their last digit, not rounded; a binary value
// slightly below its decimal one still gives its digits.
TEST(RecordEncode, DecimalsAreCutNotRounded) {
    struct Case {
        double value;
        const char* digits;
    };
    // The value is scaled by 10000 and the rest dropped: 12.34567 gives 123456 and not 123457. A
    // minus sign takes the first of the twelve places, and cutting goes towards zero, so -12.34567
    // gives -00000123456.
    const Case cases[] = {
        {12.34, "000000123400"}, {12.34567, "000000123456"}, {-1.5, "-00000015000"},
        {4.35, "000000043500"},  {0.0, "000000000000"},      {-12.34567, "-00000123456"},
    };
    for (const Case& c : cases) {
        auto pkg = PkgPtr(records_test::FreeFormPackage(3));
        pkg->SFDouble(200, c.value, 4);
        std::string out(197, ' ');
        EncodeRecord(ftd_records::OrderInsertFieldE, pkg.get(), out.data());
        EXPECT_EQ(out.substr(98, 12), c.digits) << c.value;
    }
}

TEST(RecordEncode, TimeMemberAndSpareBytes) {
    auto pkg = PkgPtr(records_test::FreeFormPackage(3));
    pkg->SFString(144, "X", 1);
    std::string out(197, '\x7F');
    EncodeRecord(ftd_records::OrderInsertFieldE, pkg.get(), out.data());
    EXPECT_EQ(out.substr(129, 8), std::string(8, ' '));  // no date
    // The range covers the six time bytes and the 14 spare bytes after them, so both are checked
    // to be spaces and not the filler byte.
    EXPECT_EQ(out.substr(142, 20), std::string(20, ' '));

    // The text looks like a time, but the encoder goes by the type of the field. It must neither
    // parse the text nor copy it into the member.
    pkg->SFString(96, "09:30:05", 8);  // not a date-time: still spaces
    EncodeRecord(ftd_records::OrderInsertFieldE, pkg.get(), out.data());
    EXPECT_EQ(out.substr(142, 20), std::string(20, ' '));

    tagDateTime t{};
    t.hour = 9;
    t.minute = 30;
    t.second = 5;
    // Setting the same id again replaces the text with a date-time, and only now do the six digits
    // appear. The spare bytes stay spaces.
    pkg->SFDateTime(96, t);
    EncodeRecord(ftd_records::OrderInsertFieldE, pkg.get(), out.data());
    EXPECT_EQ(out.substr(142, 20), "093005" + std::string(14, ' '));
}

TEST(RecordEncode, OverlongTextIsCutAndLoggedOnce) {
    testing_support::TempDir dir;
    ASSERT_TRUE(g_log.InitLog(dir.path().c_str()));
    auto pkg = PkgPtr(records_test::FreeFormPackage(3));
    // The member for field 144 is 20 bytes wide and the text has 25 letters, so five must be
    // dropped.
    pkg->SFString(144, "ABCDEFGHIJKLMNOPQRSTUVWXY", 25);
    pkg->SFInt(228, 42);
    std::string out(197, ' ');
    EncodeRecord(ftd_records::OrderInsertFieldE, pkg.get(), out.data());
    std::string log = testing_support::ReadFile(g_log.FileName());
    g_log.CloseLogfile();
    EXPECT_EQ(out.substr(0, 20), "ABCDEFGHIJKLMNOPQRST");
    // These 24 bytes belong to the next member, whose field is absent. Spaces here prove that the
    // five extra letters did not run over into it.
    EXPECT_EQ(out.substr(20, 24), std::string(24, ' '));
    // The two numbers are the width of the member and the length of the text.
    const std::string line = "User's fid: 144 too long, 20 : 25";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // Two searches are needed: this one rules out a second copy of the same line, the next one any
    // other message about a text that is too long.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("too long", first + line.size()), std::string::npos) << log;
}

// ---- Records decoded from responses ----

TEST(RecordDecode, OrderStatusSetsEveryMember) {
    RecordBytes r(293, 'Z');  // every spare byte holds junk
    // Since the spare bytes hold junk, each text is padded to its full width by hand: four letters
    // and 16 spaces fill the 20 bytes of the first member. Without the padding the Z bytes would
    // be read as part of the text.
    r.Text(0, std::string("ORD2") + std::string(16, ' '))
        .Text(20, std::string("ACC") + std::string(21, ' '))
        .Text(44, std::string("T1") + std::string(13, ' '))
        .Text(59, "C9      ")
        .Text(67, "SHFE    ")
        .Text(75, std::string("cu2405") + std::string(14, ' '))
        .Text(95, "012")
        .Text(98, "000000500000")
        .Text(110, "000000000001")
        .BigEndian(122, 10, 4)
        .Text(126, "a")
        .BigEndian(127, 7, 4)
        .Text(131, "3X")
        .Text(133, "20231231")
        .BigEndian(141, 3, 4)
        .Text(145, "45")
        .Text(147, "20240102030405")
        .Text(167, "101112")
        .Text(175, "131415")
        .Text(183, "161718")
        .Text(191, std::string("SEAT7") + std::string(10, ' '))
        .Text(206, "000000025000")
        .Text(218, std::string("LOCAL1") + std::string(18, ' '))
        .Text(242, "-00000000100")
        .BigEndian(254, 99, 4)
        .Text(258, "REF   ")
        .Text(264, "1")
        .Text(265, std::string("M2") + std::string(18, ' '))
        .BigEndian(285, ~0ull, 8);
    auto pkg = ResponsePackage(0x1003);
    DecodeRecord(ftd_records::OrderStatusFieldE, r.data(), r.size(), pkg.get());
    // The decimal -00000000100 is -100 ten-thousandths, so -0.0100, and eight bytes of FF are -1.
    // Each six-digit time at 167, 175 and 183 is followed by two junk bytes, which must not reach
    // the value.
    const std::vector<FieldExpect> expected = {
        {144, FT_STRING, "ORD2"},
        {141, FT_STRING, "ACC"},
        {221, FT_STRING, "T1"},
        {146, FT_STRING, "C9"},
        {58, FT_STRING, "SHFE"},
        {98, FT_STRING, "cu2405"},
        {74, FT_INT, "48"},
        {133, FT_INT, "49"},
        {90, FT_INT, "50"},
        {200, FT_DOUBLE, "50.0000"},
        {108, FT_DOUBLE, "0.0001"},
        {228, FT_INT, "10"},
        {145, FT_INT, "97"},
        {227, FT_INT, "7"},
        {121, FT_INT, "51"},
        {123, FT_CHAR, "X"},
        {222, FT_DATETIME, "2023-12-31"},
        {128, FT_INT, "3"},
        {27, FT_INT, "52"},
        {142, FT_INT, "53"},
        {96, FT_DATETIME, "2024-01-02 03:04:05"},
        {19, FT_DATETIME, "10:11:12"},
        {201, FT_DATETIME, "13:14:15"},
        {219, FT_DATETIME, "16:17:18"},
        {20, FT_STRING, "SEAT7"},
        {116, FT_DOUBLE, "2.5000"},
        {83, FT_STRING, "LOCAL1"},
        {212, FT_DOUBLE, "-0.0100"},
        {216, FT_INT, "99"},
        {127, FT_STRING, "REF"},
        {62, FT_INT, "49"},
        {164, FT_STRING, "M2"},
        {261, FT_INT64, "-1"},
    };
    ExpectFields(*pkg, expected);
    EXPECT_EQ(FieldCount(*pkg), static_cast<int>(expected.size()));
}

TEST(RecordDecode, InstrumentSetsEveryMember) {
    RecordBytes r(211);
    r.Text(0, "SHFE")
        .Text(10, "cu2405")
        .Text(30, "1")
        .Text(31, "copper")
        .Text(111, "C")
        .Text(112, "20240115")
        .Text(120, "20240515")
        .Text(128, "2")
        .Text(129, "20240516")
        // 137..144: a date of spaces
        .Text(145, "3")
        .Text(146, "CNY")
        .Text(149, "45")
        .BigEndian(151, 5, 4)
        .Text(155, "000000100000")
        .Text(167, "t")
        .Text(171, "kg")
        .BigEndian(175, 1, 4)
        .BigEndian(179, 1000, 4)
        .Text(183, "6")
        .Text(184, "000000000500")
        .BigEndian(196, 0xFFFFFFFF, 4)
        .Text(200, "235959")
        .Text(206, "7")
        .BigEndian(207, 2, 4);
    auto pkg = ResponsePackage(5);
    DecodeRecord(ftd_records::Instrument, r.data(), r.size(), pkg.get());
    // Field 196 is expected to be present with an empty text. A blank date thus differs from a
    // blank text, which leaves no field in a package that did not have one.
    const std::vector<FieldExpect> expected = {
        {117, FT_STRING, "SHFE"},
        {98, FT_STRING, "cu2405"},
        {102, FT_INT, "49"},
        {99, FT_STRING, "copper"},
        {189, FT_CHAR, "C"},
        {198, FT_DATETIME, "2024-01-15"},
        {76, FT_DATETIME, "2024-05-15"},
        {101, FT_INT, "50"},
        {75, FT_DATETIME, "2024-05-16"},
        {196, FT_DATETIME, ""},
        {97, FT_INT, "51"},
        {66, FT_STRING, "CNY"},
        {213, FT_INT, "52"},
        {88, FT_INT, "53"},
        {218, FT_INT, "5"},
        {203, FT_DOUBLE, "10.0000"},
        {92, FT_STRING, "t"},
        {114, FT_STRING, "kg"},
        {125, FT_INT, "1"},
        {129, FT_INT, "1000"},
        {156, FT_INT, "54"},
        {85, FT_DOUBLE, "0.0500"},
        {86, FT_INT, "-1"},
        {87, FT_DATETIME, "23:59:59"},
        {84, FT_INT, "55"},
        {80, FT_INT, "2"},
    };
    ExpectFields(*pkg, expected);
    EXPECT_EQ(FieldCount(*pkg), static_cast<int>(expected.size()));
    // The date of spaces is present, with every part 0.
    tagDateTime dt;
    // The structure is filled with a non-zero pattern first, so a part that the getter does not
    // write cannot pass for a zero.
    std::memset(&dt, 0x55, sizeof dt);
    ASSERT_EQ(pkg->GFDateTime(196, &dt), 1);
    unsigned year = dt.year, month = dt.month, day = dt.day, hour = dt.hour;
    unsigned micro = dt.microsecond;
    // The parts are unsigned, so negative and positive values cannot cancel out in the sum.
    EXPECT_EQ(year + month + day + hour + micro, 0u);
}

TEST(RecordDecode, DepositDecimalsAndHundredths) {
    RecordBytes r(401, 'Z');
    // These decimals are 14 characters with two implied places, so 00000001234567 reads as
    // 12345.67, and the sign takes the first place in -0000000000150, which is -1.50. The spaces
    // at 87 to 100 are expected to give no field.
    r.Text(0, "C001    ").Text(8, "1").Text(9, "20240131").Text(87, std::string(14, ' '));
    r.Text(45, "00000001234567").Text(59, "-0000000000150");
    // The other decimal 14.2 members: offset and field id, value (k + 1) * 1.01.
    const std::pair<int, uint16_t> decimals[] = {
        {73, 168}, {101, 36}, {115, 177}, {129, 166}, {143, 48}, {157, 37}, {171, 178}, {185, 167},
        {199, 46}, {213, 35}, {227, 176}, {241, 165}, {255, 51}, {269, 40}, {283, 181}, {297, 170},
    };
    // Each member gets a value of its own, so two swapped offsets or ids are noticed. The first is
    // 101, written 00000000000101 and read as 1.01; the last, for k = 15, is 1616, read as 16.16.
    for (size_t k = 0; k < std::size(decimals); ++k) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%014d", static_cast<int>((k + 1) * 101));
        r.Text(decimals[k].first, digits);
    }
    // These members are eight-byte integers counting hundredths: 250 reads as 2.50, all ones is -1
    // and reads as -0.01, and -123456789012 reads as -1234567890.12.
    r.BigEndian(353, 250, 8)
        .BigEndian(361, ~0ull, 8)
        .BigEndian(369, 12345, 8)
        .BigEndian(377, 0, 8)
        .BigEndian(385, 100, 8)
        .BigEndian(393, static_cast<uint64_t>(-123456789012ll), 8);
    auto pkg = ResponsePackage(8);
    DecodeRecord(ftd_records::Deposit, r.data(), r.size(), pkg.get());
    std::vector<FieldExpect> expected = {
        {146, FT_STRING, "C001"},          {148, FT_INT, "49"},
        {209, FT_DATETIME, "2024-01-31"},  {38, FT_DOUBLE, "12345.67"},
        {179, FT_DOUBLE, "-1.50"},         {95, FT_DOUBLE, "2.50"},
        {49, FT_DOUBLE, "-0.01"},          {47, FT_DOUBLE, "123.45"},
        {21, FT_DOUBLE, "0.00"},           {69, FT_DOUBLE, "1.00"},
        {30, FT_DOUBLE, "-1234567890.12"},
    };
    // The expected text comes from the same formula as the digits written above, so both loops
    // must change together.
    for (size_t k = 0; k < std::size(decimals); ++k) {
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>((k + 1) * 101) / 100);
        expected.push_back({decimals[k].second, FT_DOUBLE, text});
    }
    ExpectFields(*pkg, expected);
    EXPECT_EQ(FieldCount(*pkg), static_cast<int>(expected.size()));
    int prec = 0;
    EXPECT_DOUBLE_EQ(pkg->GFDouble(95, &prec, 0.0), 2.5);
    // Values in hundredths report two places, while the twelve-digit decimals of the order records
    // report four.
    EXPECT_EQ(prec, 2);
}

TEST(RecordDecode, SpreadApplyJoinsDateAndTime) {
    RecordBytes r(146);
    // The date at 20 and the time at 52 are apart in the record, with an account text between
    // them, and must still come out as the single field 140. The ZZ at 58 is spare, and the count
    // at the end shows that it gives no field.
    r.Text(0, "A1")
        .Text(20, "20240131")
        .Text(28, "ACC")
        .Text(52, "093005")
        .Text(58, "ZZ")
        .Text(60, "C1")
        .Text(68, "EX")
        .Text(76, "SP a&b")
        .Text(96, "M")
        .Text(116, "123")
        .BigEndian(119, 4, 4)
        .BigEndian(123, 5, 8)
        .Text(131, "TR");
    auto pkg = ResponsePackage(0x3041);
    DecodeRecord(ftd_records::RspQrySpdApply, r.data(), r.size(), pkg.get());
    const std::vector<FieldExpect> expected = {
        {144, FT_STRING, "A1"},  {140, FT_DATETIME, "2024-01-31 09:30:05"},
        {141, FT_STRING, "ACC"}, {146, FT_STRING, "C1"},
        {58, FT_STRING, "EX"},   {98, FT_STRING, "SP a&b"},
        {164, FT_STRING, "M"},   {74, FT_INT, "49"},
        {62, FT_INT, "50"},      {143, FT_INT, "51"},
        {160, FT_INT, "4"},      {261, FT_INT64, "5"},
        {221, FT_STRING, "TR"},
    };
    ExpectFields(*pkg, expected);
    EXPECT_EQ(FieldCount(*pkg), static_cast<int>(expected.size()));
}

TEST(RecordDecode, LoginRecord0027JoinsDateAndTime) {
    RecordBytes r(131);
    // The first member is a one-byte binary integer, so the byte 3 reads as 3 and not as a
    // character code. The date at 64 and the time at 72 are joined into field 79, and the junk at
    // 78 to 83 is ignored.
    r.BigEndian(0, 3, 1)
        .Text(1, "C1")
        .Text(9, "T1")
        .Text(24, "Trader Name")
        .Text(64, "20240131")
        .Text(72, "235959")
        .Text(78, "ZZZZZZ")
        .Text(84, "1.0")
        .Text(87, "SYS")
        .Text(107, "MSG");
    auto pkg = ResponsePackage(22);
    DecodeRecord(ftd_records::Rec0027, r.data(), r.size(), pkg.get());
    const std::vector<FieldExpect> expected = {
        {185, FT_INT, "3"},
        {146, FT_STRING, "C1"},
        {221, FT_STRING, "T1"},
        {150, FT_STRING, "Trader Name"},
        {79, FT_DATETIME, "2024-01-31 23:59:59"},
        {205, FT_STRING, "1.0"},
        {103, FT_STRING, "SYS"},
        {126, FT_STRING, "MSG"},
    };
    ExpectFields(*pkg, expected);
    EXPECT_EQ(FieldCount(*pkg), static_cast<int>(expected.size()));
}

// Fields 227 and 260 of record 0x3045 are absent when the exchange sends -1.
TEST(RecordDecode, Record3045MinusOneLeavesFieldsAbsent) {
    // An empty text means that the field must be absent, and the type expected below is derived
    // from that.
    struct Case {
        uint32_t raw227, raw260;
        const char *text227, *text260;
    };
    // Only the exact value -1 leaves a field out: 0xFFFFFFFE is -2 and is stored, and so is 0. The
    // last case shows that the two fields are judged apart from each other.
    const Case cases[] = {
        {0xFFFFFFFF, 0xFFFFFFFF, "", ""},
        {0, 0xFFFFFFFE, "0", "-2"},
        {5, 0xFFFFFFFF, "5", ""},
    };
    for (const Case& c : cases) {
        RecordBytes r(98);
        r.Text(0, "1")
            .Text(1, "ORD")
            .Text(21, "SYSID")
            .Text(45, "cu2405")
            .Text(65, "2")
            .Text(66, "T1")
            .Text(81, "3")
            .BigEndian(82, c.raw227, 4)
            .BigEndian(86, c.raw260, 4)
            .BigEndian(90, 77, 8);
        auto pkg = ResponsePackage(4);
        DecodeRecord(ftd_records::Rec3045, r.data(), r.size(), pkg.get());
        SCOPED_TRACE(c.raw227);
        ExpectFields(*pkg, {{138, FT_INT, "49"},
                            {144, FT_STRING, "ORD"},
                            {17, FT_STRING, "SYSID"},
                            {98, FT_STRING, "cu2405"},
                            {102, FT_INT, "50"},
                            {221, FT_STRING, "T1"},
                            {145, FT_INT, "51"},
                            {227, *c.text227 ? FT_INT : FT_NONE, c.text227},
                            {260, *c.text260 ? FT_INT : FT_NONE, c.text260},
                            {261, FT_INT64, "77"}});
    }
}

TEST(RecordDecode, TextTrimming) {
    auto pkg = ResponsePackage(1);
    RecordBytes ab(124);
    ab.Text(0, "AB").Text(10, " lead and trail  ");
    DecodeRecord(ftd_records::Error, ab.data(), ab.size(), pkg.get());
    EXPECT_EQ(FieldText(*pkg, 77), "AB");
    // Only trailing spaces are cut. The leading space belongs to the text and is kept.
    EXPECT_EQ(FieldText(*pkg, 78), " lead and trail");

    // All spaces: no field for an absent one, an empty text for a present one.
    RecordBytes blank(124);
    auto fresh = ResponsePackage(1);
    DecodeRecord(ftd_records::Error, blank.data(), blank.size(), fresh.get());
    EXPECT_EQ(fresh->GetFieldType(77), 0);
    EXPECT_EQ(fresh->GetFieldType(78), 0);
    // This package still holds AB and a message text from the first record. Skipping the blank
    // members would leave that old error in place, so the code must be overwritten with an empty
    // text.
    DecodeRecord(ftd_records::Error, blank.data(), blank.size(), pkg.get());
    EXPECT_EQ(pkg->GetFieldType(77), static_cast<int>(FT_STRING));
    EXPECT_EQ(FieldText(*pkg, 77), "");
}

// An item shorter than its record gives only the members wholly inside it;
// one longer gives the record and nothing of the rest. Each case reads an
// exactly sized heap copy, so a read past the item is caught.
TEST(RecordDecode, ItemLengthBoundsTheMembers) {
    RecordBytes full = OrderInsertBytes();
    struct Case {
        unsigned length;
        std::vector<uint16_t> present, absent;
    };
    // The lengths sit on the edges of members. Field 144 takes bytes 0 to 19, so 19 bytes are too
    // few and 20 are enough. Field 200 takes 98 to 109, so it is absent at length 109 and present
    // at 110. The last member ends at 197, so one byte less drops field 261.
    const Case cases[] = {
        {0, {}, {144}},      {19, {}, {144}},     {20, {144}, {141}}, {109, {144, 90}, {200, 108}},
        {110, {200}, {108}}, {196, {164}, {261}}, {197, {261}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::unique_ptr<char[]> item(new char[c.length]);
        std::memcpy(item.get(), full.data(), c.length);
        auto pkg = ResponsePackage(3);
        DecodeRecord(ftd_records::OrderInsertFieldE, item.get(), c.length, pkg.get());
        for (uint16_t id : c.present) EXPECT_NE(pkg->GetFieldType(id), 0) << id;
        for (uint16_t id : c.absent) EXPECT_EQ(pkg->GetFieldType(id), 0) << id;
    }
    std::string longer = full.str() + "extra bytes of a newer record";
    auto pkg = ResponsePackage(3);
    DecodeRecord(ftd_records::OrderInsertFieldE, longer.data(),
                 static_cast<unsigned>(longer.size()), pkg.get());
    // The longer item must read exactly as the plain record does, and the count below rules out a
    // field made from the extra bytes.
    ExpectFields(*pkg, kOrderInsertFields);
    EXPECT_EQ(FieldCount(*pkg), static_cast<int>(kOrderInsertFields.size()));
}

// The size bound a received package keeps: after each record of the
// catalogue is decoded (once into a fresh package, then again over its own
// fields and over longer texts of the same ids), it is exactly 4 plus the
// buffer-form size of every field held: the buffer form is sized by it.
TEST(RecordDecode, SizeBoundFollowsEveryRecordOfTheCatalogue) {
    // Works out the bound afresh by walking the fields, independently of the running total that
    // the package keeps in m_encodedLen.
    auto bound = [](MsgPackage& pkg) {
        uint64_t sum = MsgPackage::kEmptyEncodedLen;
        for (int id = pkg.FirstField(); id >= 0; id = pkg.NextField())
            sum += pkg.FindField(static_cast<unsigned short>(id))->GetLen();
        return sum;
    };
    for (const RecordDesc* rec : RecordCatalogue()) {
        SCOPED_TRACE(rec->name);
        // Digits everywhere: every text, number and date member reads a value.
        RecordBytes bytes(rec->size, '1');
        PkgPtr pkg = ResponsePackage(3);
        DecodeRecord(*rec, bytes.data(), bytes.size(), pkg.get());
        // An empty package would meet the bound without testing anything, so each record has to
        // produce at least one field.
        EXPECT_GT(FieldCount(*pkg), 0);
        EXPECT_EQ(pkg->m_encodedLen, bound(*pkg));
        // Decoding again replaces each field by one of the same size. The old size must be taken
        // off before the new one is added, or the bound would grow with each message.
        DecodeRecord(*rec, bytes.data(), bytes.size(), pkg.get());
        EXPECT_EQ(pkg->m_encodedLen, bound(*pkg));

        // Here the fields start as 29-character texts, so decoding has to shrink the bound and in
        // many cases change the type too. Members with field id 0 have no field and are passed
        // over.
        PkgPtr mixed = ResponsePackage(3);
        for (const RecordMember& m : rec->members)
            if (m.fieldId != 0) mixed->SFString(m.fieldId, "a longer text than any member", 29);
        DecodeRecord(*rec, bytes.data(), bytes.size(), mixed.get());
        EXPECT_EQ(mixed->m_encodedLen, bound(*mixed));
    }
}

// ---- Whole records against the setters ---------------------------------------------------

// Everything a reader sees of a package: each field in iteration order
// with its type, text, integer and double readings, the size bound, and
// the buffer form.
std::string Dump(MsgPackage& pkg) {
    std::string out = "bound " + std::to_string(pkg.m_encodedLen) + ":";
    for (int id = pkg.FirstField(); id >= 0; id = pkg.NextField()) {
        const auto fid = static_cast<unsigned short>(id);
        int prec = -1;
        // The default of -1.0 and the starting precision of -1 make it visible when a field has no
        // reading as a double.
        const double d = pkg.GFDouble(fid, &prec, -1.0);
        out += " " + std::to_string(id) + "/" + std::to_string(pkg.GetFieldType(fid)) + "=" +
               FieldText(pkg, fid) + "|" + std::to_string(pkg.GFInt64(fid, -1)) + "|" +
               std::to_string(d) + "/" + std::to_string(prec);
    }
    // The buffer is sized from the bound with 16 bytes to spare. If the write reports a negative
    // result, the loop adds no bytes and the text ends after the word form.
    std::vector<unsigned char> form(pkg.m_encodedLen + 16);
    const int written = pkg.WriteToBuf(form.data(), form.size());
    out += " form";
    for (int i = 0; i < written; ++i) out += " " + std::to_string(form[static_cast<size_t>(i)]);
    return out;
}

// Starts at the middle member and takes the first one from there that has a field. If none of the
// later members has one, the id of the first member is used. The record needs at least one member.
uint16_t MiddleFieldId(const RecordDesc& rec) {
    for (size_t i = rec.members.size() / 2; i < rec.members.size(); ++i)
        if (rec.members[i].fieldId != 0) return rec.members[i].fieldId;
    return rec.members[0].fieldId;
}

// Every record of the catalogue, whole, cut short and with some of its
// fields present already, with digits, padding, all-ones integers and
// random bytes, into a package that keeps its cells from one record to the
// next, as the library's receive package does, and into a fresh one: each
// reads exactly as the same record stored member by member.
TEST(RecordDecode, EveryRoadReadsAsTheSetters) {
    // This package lives through all rounds, records and lengths, so values left in its kept cells
    // by one record would show up when a different one is decoded. It is set to keep its cells
    // before the first decoding.
    PkgPtr kept = ResponsePackage(3);
    kept->KeepCellsForReuse();
    std::mt19937 gen(3);
    // An array of single characters has no terminator, so its size is the number of choices and
    // pick can use the last index directly. The space is listed twice to make padding more
    // frequent.
    const char alphabet[] = {'0', '1', '9', ' ', ' ', '\xFF', 'A', '-'};
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
    for (int round = 0; round < 3; ++round) {
        for (const RecordDesc* rec : RecordCatalogue()) {
            for (int fill = 0; fill < 5; ++fill) {
                SCOPED_TRACE(std::string(rec->name) + " fill " + std::to_string(fill));
                // Fills 0, 1 and 2 give a record of digits, of spaces and of FF bytes. Fills 3 and
                // 4 also start from one of these, but each byte is then replaced by a random
                // choice.
                std::string bytes(rec->size, "1 \xFF"[fill % 3]);
                if (fill >= 3)
                    for (char& c : bytes) c = alphabet[pick(gen)];
                // Whole, one byte short, and half.
                for (unsigned length : {unsigned{rec->size}, rec->size - 1u, rec->size / 2u}) {
                    for (bool prefilled : {false, true}) {
                        PkgPtr expected = ResponsePackage(3);
                        PkgPtr fresh = ResponsePackage(3);
                        // All three packages get the same text under the same id, so they start
                        // equal and a difference can only come from the decoding. The text usually
                        // has another type or length than the member that replaces it.
                        for (MsgPackage* p : {expected.get(), fresh.get(), kept.get()}) {
                            // A text under the id of a member half-way through.
                            if (prefilled) p->SFString(MiddleFieldId(*rec), "x", 1);
                        }
                        // Storing member by member is the reference here. It goes into its own
                        // package, so the other two results are compared with something that
                        // DecodeRecord has not touched.
                        DecodeRecordBySetters(*rec, bytes.data(), length, expected.get());
                        DecodeRecord(*rec, bytes.data(), length, fresh.get());
                        DecodeRecord(*rec, bytes.data(), length, kept.get());
                        const std::string want = Dump(*expected);
                        ASSERT_EQ(Dump(*fresh), want) << "length " << length;
                        ASSERT_EQ(Dump(*kept), want) << "length " << length;
                        ASSERT_STREQ(fresh->CheckInvariants(), nullptr);
                        ASSERT_STREQ(kept->CheckInvariants(), nullptr);
                        // The kept package must be emptied before the next pass. Otherwise fields
                        // of this record would remain and the comparison with a new package would
                        // fail.
                        kept->ClearAll();
                    }
                }
            }
        }
    }
}

}  // namespace
