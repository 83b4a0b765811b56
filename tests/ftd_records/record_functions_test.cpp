#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frame/EventLog.h"
#include "ftd/RecordFunctions.h"
#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "support/TempDir.h"

namespace {

using Package = MsgPackagePtr;

// A package in free form (a PID without a layout).
Package FreeForm() {
    Package p(MsgPackage::Create());
    p->PID(0x3030);
    return p;
}

std::string Slot(const char* s, unsigned n) {
    return std::string(s, n);
}

TEST(Pkg2RecStr, WritesTheTextFormSpaceFilled) {
    tagDateTime date{};
    date.year = 2024;
    date.month = 1;
    date.day = 2;
    struct Case {
        const char* name;
        void (*set)(MsgPackage&, const tagDateTime&);
        unsigned width;
        std::string slot;
    } cases[] = {
        {"int", [](MsgPackage& p, const tagDateTime&) { p.SFInt(8, 42); }, 8, "42      "},
        {"absent", [](MsgPackage&, const tagDateTime&) {}, 8, "        "},
        {"char", [](MsgPackage& p, const tagDateTime&) { p.SFChar(8, 'A'); }, 3, "A  "},
        {"string", [](MsgPackage& p, const tagDateTime&) { p.SFString(8, "AB", 2); }, 4, "AB  "},
        {"empty string",
         [](MsgPackage& p, const tagDateTime&) {
             p.SFString(8, "X", 1);
             p.SFString(8, "", 0);
         },
         4, "    "},
        {"date", [](MsgPackage& p, const tagDateTime& dt) { p.SFDateTime(8, dt); }, 12,
         "2024-01-02  "},
        {"double", [](MsgPackage& p, const tagDateTime&) { p.SFDouble(8, 1.5, 2); }, 6, "1.50  "},
        // The characters of a number fill the slot exactly; only its NUL is
        // left out.
        {"exact int", [](MsgPackage& p, const tagDateTime&) { p.SFInt(8, 12345678); }, 8,
         "12345678"},
    };
    testing_support::TempDir dir;
    ASSERT_TRUE(g_log.InitLog(dir.path().c_str()));
    for (const Case& c : cases) {
        Package p = FreeForm();
        c.set(*p, date);
        char slot[16];
        std::memset(slot, '#', sizeof slot);
        Pkg2RecStr_(p.get(), 8, slot, c.width);
        EXPECT_EQ(Slot(slot, c.width), c.slot) << c.name;
        EXPECT_EQ(slot[c.width], '#') << c.name << ": wrote past the slot";
    }
    std::string log = testing_support::ReadFile(g_log.FileName());
    g_log.CloseLogfile();
    EXPECT_EQ(log.find("too long"), std::string::npos) << log;
}

TEST(Pkg2RecStr, LogsATextLongerThanTheSlot) {
    testing_support::TempDir dir;
    ASSERT_TRUE(g_log.InitLog(dir.path().c_str()));
    Package p = FreeForm();
    p->SFString(144, "ABCDEFGHIJ", 10);
    p->SFInt(9, 123456789);
    char slot[9];
    std::memset(slot, '#', sizeof slot);
    Pkg2RecStr_(p.get(), 144, slot, 8);
    EXPECT_EQ(Slot(slot, 8), "ABCDEFGH");
    EXPECT_EQ(slot[8], '#');
    Pkg2RecStr_(p.get(), 9, slot, 8);
    EXPECT_EQ(Slot(slot, 8), "12345678");
    std::string log = testing_support::ReadFile(g_log.FileName());
    g_log.CloseLogfile();
    EXPECT_NE(log.find("User's fid: 144 too long, 8 : 10"), std::string::npos) << log;
    // Nine digits and the NUL of the text form.
    EXPECT_NE(log.find("User's fid: 9 too long, 8 : 10"), std::string::npos) << log;
}

TEST(Pkg2RecFloat, WritesFixedPointOfTheGivenDecimals) {
    struct Case {
        const char* name;
        void (*set)(MsgPackage&);
        int width;
        int decimals;
        std::string slot;
    } cases[] = {
        {"12.5", [](MsgPackage& p) { p.SFDouble(21, 12.5, 2); }, 12, 4, "000000125000"},
        {"absent", [](MsgPackage&) {}, 12, 4, "000000000000"},
        {"negative", [](MsgPackage& p) { p.SFDouble(21, -0.5, 1); }, 12, 4, "-00000005000"},
        // 4.35 is held slightly below 4.35; the fraction still gives 35.
        {"4.35", [](MsgPackage& p) { p.SFDouble(21, 4.35, 2); }, 8, 2, "00000435"},
        {"cut after the decimals", [](MsgPackage& p) { p.SFDouble(21, 1.23456, 5); }, 8, 4,
         "00012345"},
        {"int", [](MsgPackage& p) { p.SFInt(21, 7); }, 8, 4, "00070000"},
        {"text", [](MsgPackage& p) { p.SFString(21, "2.25", 4); }, 6, 2, "000225"},
    };
    for (const Case& c : cases) {
        Package p = FreeForm();
        c.set(*p);
        char slot[16];
        std::memset(slot, '#', sizeof slot);
        Pkg2RecFloat_(p.get(), 21, slot, c.width, c.decimals);
        EXPECT_EQ(Slot(slot, static_cast<unsigned>(c.width)), c.slot) << c.name;
        EXPECT_EQ(slot[c.width], '#') << c.name;
    }
}

TEST(Rec2PkgFloat, StoresADoubleOfTheSlotsDecimals) {
    struct Case {
        const char* slot;
        int decimals;
        double value;
        int precision;
    } cases[] = {
        {"000000125000", 4, 12.5, 4},
        {"  -1234", 2, -12.34, 2},
        {"00000042", 0, 42.0, 1},  // precision clamped to 1
        {"        ", 4, 0.0, 4},
        {"12x45", 1, 1.2, 1},  // the parse stops at the first other character
    };
    for (const Case& c : cases) {
        Package p = FreeForm();
        Rec2PkgFloat_(p.get(), 21, c.slot, static_cast<int>(std::strlen(c.slot)), c.decimals);
        int prec = -1;
        EXPECT_DOUBLE_EQ(p->GFDouble(21, &prec, -1.0), c.value) << c.slot;
        EXPECT_EQ(prec, c.precision) << c.slot;
        EXPECT_EQ(p->GetFieldType(21), static_cast<int>(FT_DOUBLE)) << c.slot;
    }
}

// The store follows the setter's rules: before any PID, the field keeps the
// package out of the fixed-layout form.
TEST(Rec2PkgFloat, BeforeThePidKeepsThePackageInFreeForm) {
    Package p(MsgPackage::Create());
    Rec2PkgFloat_(p.get(), 200, "000000125000", 12, 4);
    p->PID(3);
    EXPECT_EQ(p->GetSpecTID(), nullptr);
    EXPECT_DOUBLE_EQ(p->GFDouble(200, nullptr, 0.0), 12.5);
}

}  // namespace
