#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "support/DateTimes.h"

namespace {

using testing_support::MakeDateTime;
using Bytes = std::vector<uint8_t>;

using Package = MsgPackagePtr;

Package WithPid(int pid) {
    Package p(MsgPackage::Create());
    p->PID(pid);
    return p;
}

// The buffer form of `p`, or {} when WriteToBuf refuses.
Bytes Write(MsgPackage& p) {
    Bytes out(p.m_encodedLen + 64, 0xEE);
    int n = p.WriteToBuf(out.data(), out.size());
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Tags are field id * 64 + code, little-endian.
TEST(BufferFormWrite, OneFieldOfEachKind) {
    struct Case {
        const char* name;
        void (*set)(MsgPackage&);
        Bytes body;
    } cases[] = {
        {"int 200 in one byte", [](MsgPackage& p) { p.SFInt(7, 200); }, {0xC2, 0x01, 0xC8}},
        {"int 254 in one byte", [](MsgPackage& p) { p.SFInt(7, 254); }, {0xC2, 0x01, 0xFE}},
        {"int 255 in two bytes", [](MsgPackage& p) { p.SFInt(7, 255); }, {0xC3, 0x01, 0xFF, 0x00}},
        {"int 300 in two bytes", [](MsgPackage& p) { p.SFInt(7, 300); }, {0xC3, 0x01, 0x2C, 0x01}},
        {"int 65535 in four bytes",
         [](MsgPackage& p) { p.SFInt(7, 65535); },
         {0xC4, 0x01, 0xFF, 0xFF, 0x00, 0x00}},
        {"int -1 in four bytes",
         [](MsgPackage& p) { p.SFInt(7, -1); },
         {0xC4, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"char", [](MsgPackage& p) { p.SFChar(6, 'Y'); }, {0x81, 0x01, 'Y'}},
        {"int64",
         [](MsgPackage& p) { p.SFInt64(261, 0x0102030405060708LL); },
         {0x45, 0x41, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        // 21 * 64 + 16 + 2; 12.5 of precision 2 is 1250.
        {"double 12.5 of precision 2",
         [](MsgPackage& p) { p.SFDouble(21, 12.5, 2); },
         {0x52, 0x05, 0xE2, 0x04, 0, 0, 0, 0, 0, 0}},
        {"negative double",
         [](MsgPackage& p) { p.SFDouble(21, -1.5, 1); },
         {0x51, 0x05, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"string", [](MsgPackage& p) { p.SFString(3, "AB", 2); }, {0xC7, 0x00, 0x02, 'A', 'B'}},
        {"empty string",
         [](MsgPackage& p) {
             p.SFString(3, "AB", 2);
             p.SFString(3, "", 0);
         },
         {0xC7, 0x00, 0x00}},
        // 08:00 of 1970-01-01 in UTC+8 is the epoch.
        {"date-time at the epoch",
         [](MsgPackage& p) { p.SFDateTime(19, MakeDateTime(1970, 1, 1, 8, 0, 0, 0)); },
         {0xC6, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}},
        // One second and 2 microseconds later: 1000002 = 0x0F4242.
        {"date-time after the epoch",
         [](MsgPackage& p) { p.SFDateTime(19, MakeDateTime(1970, 1, 1, 8, 0, 1, 2)); },
         {0xC6, 0x04, 0x42, 0x42, 0x0F, 0, 0, 0, 0, 0}},
        // Half a second before it: -500000.
        {"date-time before 08:00",
         [](MsgPackage& p) { p.SFDateTime(19, MakeDateTime(1970, 1, 1, 7, 59, 59, 500000)); },
         {0xC6, 0x04, 0xE0, 0x5E, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"wide id 1023", [](MsgPackage& p) { p.SFInt(1023, 1); }, {0xC2, 0xFF, 0x01}},
    };
    for (const Case& c : cases) {
        Package p = WithPid(0x1234);
        c.set(*p);
        Bytes expected = {0x34, 0x12, static_cast<uint8_t>(c.body.size()), 0x00};
        expected.insert(expected.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(Write(*p), expected) << c.name;
    }
}

TEST(BufferFormWrite, FieldsInIdOrderThenTheWideIds) {
    Package p = WithPid(0x20);
    p.get()->SFInt(700, 1);
    p->SFChar(9, 'a');
    p->SFInt(2, 5);
    Bytes expected = {0x20, 0x00, 0x09, 0x00, 0x82, 0x00, 0x05, 0x41, 0x02, 'a', 0x02, 0xAF, 0x01};
    EXPECT_EQ(Write(*p), expected);
}

TEST(BufferFormWrite, StringLengthPrefixes) {
    for (unsigned len : {254u, 255u, 1000u}) {
        Package p = WithPid(1);
        std::string text(len, 'x');
        p->SFString(3, text.data(), len);
        Bytes out = Write(*p);
        ASSERT_FALSE(out.empty()) << len;
        uint8_t code = len <= 254 ? 7 : 8;
        EXPECT_EQ(out[4], 3 * 64 + code) << len;
        unsigned prefix = len <= 254 ? 1 : 2;
        EXPECT_EQ(out.size(), 4 + 2 + prefix + len) << len;
        EXPECT_EQ(out[6], len & 0xFF) << len;
        if (prefix == 2) {
            EXPECT_EQ(out[7], len >> 8) << len;
        }
    }
}

TEST(BufferFormWrite, EmptyPackageIsTheHeaderAlone) {
    Package p = WithPid(3);
    EXPECT_EQ(Write(*p), (Bytes{0x03, 0x00, 0x00, 0x00}));
    Package q(MsgPackage::Create());
    // No PID: its low 16 bits.
    EXPECT_EQ(Write(*q), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
}

// Refusals write nothing at all.
TEST(BufferFormWrite, RefusesWhatTheFormCannotCarry) {
    struct Case {
        const char* name;
        void (*set)(MsgPackage&);
    } cases[] = {
        {"id 1024", [](MsgPackage& p) { p.SFInt(1024, 1); }},
        {"id 65535", [](MsgPackage& p) { p.SFChar(65535, 'x'); }},
        {"date before 1970",
         [](MsgPackage& p) { p.SFDateTime(19, MakeDateTime(1969, 12, 31, 0, 0, 0, 0)); }},
        {"time of day alone",
         [](MsgPackage& p) { p.SFDateTime(19, MakeDateTime(0, 0, 0, 12, 30, 5, 0)); }},
        {"double beyond 64 bits", [](MsgPackage& p) { p.SFDouble(21, 1e10, 15); }},
        {"body beyond 65535 bytes",
         [](MsgPackage& p) {
             std::string text(40000, 'x');
             p.SFString(3, text.data(), 40000);
             p.SFString(4, text.data(), 40000);
         }},
    };
    for (const Case& c : cases) {
        Package p = WithPid(0x1234);
        p->SFInt(2, 1);
        c.set(*p);
        Bytes out(p->m_encodedLen + 16, 0xEE);
        EXPECT_EQ(p->WriteToBuf(out.data(), out.size()), -1) << c.name;
        EXPECT_EQ(out, Bytes(out.size(), 0xEE)) << c.name;
    }
}

TEST(BufferFormWrite, RefusesABufferBelowTheBoundEvenWhenTheFormWouldFit) {
    Package p = WithPid(1);
    p->SFInt(7, 1);  // bound 4 + 6, form 4 + 3
    ASSERT_EQ(p->m_encodedLen, 10u);
    Bytes out(9, 0xEE);
    EXPECT_EQ(p->WriteToBuf(out.data(), 9), -1);
    EXPECT_EQ(out, Bytes(9, 0xEE));
    out.resize(10);
    EXPECT_EQ(p->WriteToBuf(out.data(), 10), 7);
}

TEST(BufferFormRead, HandWrittenBodies) {
    struct Case {
        const char* name;
        Bytes body;
        void (*check)(MsgPackage&);
    } cases[] = {
        {"int codes",
         {0xC2, 0x01, 0xC8, 0x03, 0x02, 0xFF, 0xFF, 0x44, 0x02, 0x00, 0x00, 0x01, 0x00},
         [](MsgPackage& p) {
             EXPECT_EQ(p.GFInt(7, 0), 200);
             EXPECT_EQ(p.GFInt(8, 0), 65535);
             EXPECT_EQ(p.GFInt(9, 0), 65536);
             EXPECT_EQ(p.GetFieldType(7), static_cast<int>(FT_INT));
         }},
        {"negative int",
         {0x04, 0x02, 0xFE, 0xFF, 0xFF, 0xFF},
         [](MsgPackage& p) { EXPECT_EQ(p.GFInt(8, 0), -2); }},
        {"char and int64",
         {0x81, 0x01, 0xFF, 0x45, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         [](MsgPackage& p) {
             EXPECT_EQ(p.GFChar(6, 0), static_cast<char>(0xFF));
             EXPECT_EQ(p.GFInt64(261, 0), -1);
             EXPECT_EQ(p.GetFieldType(261), static_cast<int>(FT_INT64));
         }},
        // Codes 48 + p carry doubles too.
        {"doubles",
         {0x52, 0x05, 0xE2, 0x04, 0, 0, 0, 0, 0, 0, 0xB2, 0x05, 0xE2, 0x04, 0, 0, 0, 0, 0, 0},
         [](MsgPackage& p) {
             int prec = 0;
             EXPECT_DOUBLE_EQ(p.GFDouble(21, &prec, 0), 12.5);
             EXPECT_EQ(prec, 2);
             EXPECT_DOUBLE_EQ(p.GFDouble(22, &prec, 0), 12.5);
             EXPECT_EQ(prec, 2);
         }},
        {"negative double",
         {0x52, 0x05, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         [](MsgPackage& p) { EXPECT_DOUBLE_EQ(p.GFDouble(21, nullptr, 0), -2.46); }},
        {"strings",
         {0xC7, 0x00, 0x02, 'A', 'B', 0x08, 0x01, 0x01, 0x00, 'Z'},
         [](MsgPackage& p) {
             char buf[8];
             EXPECT_EQ(p.GFString(3, buf, sizeof buf), 2);
             EXPECT_EQ(std::string(buf, 2), "AB");
             EXPECT_EQ(p.GFString(4, buf, sizeof buf), 1);
             EXPECT_EQ(buf[0], 'Z');
         }},
        {"empty string stays present",
         {0xC7, 0x00, 0x00},
         [](MsgPackage& p) {
             EXPECT_EQ(p.GetFieldType(3), static_cast<int>(FT_STRING));
             EXPECT_EQ(p.m_encodedLen, 8u);
         }},
        {"date-time before 08:00",
         {0xC6, 0x04, 0xE0, 0x5E, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         [](MsgPackage& p) {
             tagDateTime dt{};
             ASSERT_EQ(p.GFDateTime(19, &dt), 1);
             unsigned y = dt.year, mo = dt.month, d = dt.day, h = dt.hour, mi = dt.minute,
                      s = dt.second, us = dt.microsecond;
             EXPECT_EQ(y, 1970u);
             EXPECT_EQ(mo, 1u);
             EXPECT_EQ(d, 1u);
             EXPECT_EQ(h, 7u);
             EXPECT_EQ(mi, 59u);
             EXPECT_EQ(s, 59u);
             EXPECT_EQ(us, 500000u);
         }},
        {"date-time far beyond the year the record holds",
         {0xC6, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xC2, 0x01, 0x01},
         [](MsgPackage& p) {
             EXPECT_EQ(p.GetFieldType(19), 0);
             EXPECT_EQ(p.GFInt(7, 0), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in = {0x34, 0x12, static_cast<uint8_t>(c.body.size()), 0x00};
        in.insert(in.end(), c.body.begin(), c.body.end());
        Package p = WithPid(9);
        p->SFInt(100, 1);  // replaced by the read
        EXPECT_EQ(p->ReadFromBuf(in.data(), in.size(), false), static_cast<int>(in.size()));
        EXPECT_EQ(p->m_pid, 0x1234);
        EXPECT_EQ(p->GetFieldType(100), 0);
        c.check(*p);
    }
}

TEST(BufferFormRead, EmptyBodyAndTheReceivedMark) {
    Package p = WithPid(9);
    p->SFInt(7, 1);
    const uint8_t empty[] = {0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(p->ReadFromBuf(empty, sizeof empty, false), 4);
    EXPECT_EQ(p->m_pid, 3);
    EXPECT_EQ(p->m_encodedLen, 4u);
    EXPECT_EQ(p->FirstField(), -1);

    const uint8_t login[] = {0x16, 0x00, 0x03, 0x00, 0xC2, 0x01, 0x05};
    EXPECT_EQ(p->ReadFromBuf(login, sizeof login, true), 7);
    EXPECT_EQ(p->m_pid, 0x10016);
    EXPECT_EQ(p->GFInt(7, 0), 5);
}

// Bad bodies end the read with -1 and nothing is read outside the
// declared body or the buffer; the fields before the fault stay.
TEST(BufferFormRead, RefusesBodiesThatDoNotHoldTogether) {
    struct Case {
        const char* name;
        Bytes in;
        unsigned long size;  // 0: the whole of `in`
        bool firstFieldKept;
    } cases[] = {
        {"body longer than the buffer", {0x01, 0x00, 0x05, 0x00, 0xC2, 0x01, 0x05}, 0, false},
        {"short header", {0x01, 0x00, 0x00}, 0, false},
        {"unknown code 0", {0x01, 0x00, 0x05, 0x00, 0xC2, 0x01, 0x05, 0xC0, 0x01}, 0, true},
        {"unknown code 9", {0x01, 0x00, 0x05, 0x00, 0xC2, 0x01, 0x05, 0xC9, 0x01}, 0, true},
        {"unknown code 32", {0x01, 0x00, 0x05, 0x00, 0xC2, 0x01, 0x05, 0xE0, 0x01}, 0, true},
        {"half a tag", {0x01, 0x00, 0x04, 0x00, 0xC2, 0x01, 0x05, 0xC2}, 0, true},
        {"int past the body",
         {0x01, 0x00, 0x06, 0x00, 0xC2, 0x01, 0x05, 0xC4, 0x01, 0x01, 0, 0, 0},
         0,
         true},
        {"string past the body",
         {0x01, 0x00, 0x07, 0x00, 0xC2, 0x01, 0x05, 0xC7, 0x00, 0x05, 'A', 'B'},
         0,
         true},
        {"long string prefix past the body",
         {0x01, 0x00, 0x05, 0x00, 0xC2, 0x01, 0x05, 0xC8, 0x00, 0x01},
         0,
         true},
        {"double past the body",
         {0x01, 0x00, 0x06, 0x00, 0xC2, 0x01, 0x05, 0xD2, 0x00, 0x01, 0, 0},
         0,
         true},
        {"size below the declared body", {0x01, 0x00, 0x03, 0x00, 0xC2, 0x01, 0x05}, 6, false},
    };
    for (const Case& c : cases) {
        // The buffer is exactly as long as `size`, so a read past it shows
        // under the address sanitizer.
        unsigned long size = c.size != 0 ? c.size : c.in.size();
        auto copy = std::make_unique<uint8_t[]>(size);
        std::memcpy(copy.get(), c.in.data(), size);
        Package p = WithPid(9);
        EXPECT_EQ(p->ReadFromBuf(copy.get(), size, false), -1) << c.name;
        EXPECT_EQ(p->GetFieldType(7), c.firstFieldKept ? static_cast<int>(FT_INT) : 0) << c.name;
    }
}

// Everything a caller sets comes back, and the bound stays the bound the
// setters keep.
TEST(BufferFormRoundTrip, EveryKindComesBack) {
    Package p = WithPid(0x3030);
    p->SFChar(6, 'N');
    p->SFInt(7, -70000);
    p->SFInt(8, 65534);
    p->SFInt64(261, -5);
    p->SFDouble(21, 3.25, 3);
    p->SFString(3, "hello", 5);
    p->SFString(4, "", 0);  // absent: not stored
    p->SFString(16, "x", 1);
    p->SFString(16, "", 0);  // present and empty
    p->SFDateTime(19, MakeDateTime(2024, 3, 7, 9, 5, 0, 123456));
    p->SFInt(600, 6);
    p->SFInt(1000, 7);
    Bytes form = Write(*p);
    ASSERT_FALSE(form.empty());

    Package q = WithPid(1);
    ASSERT_EQ(q->ReadFromBuf(form.data(), form.size(), false), static_cast<int>(form.size()));
    EXPECT_EQ(q->m_pid, 0x3030);
    EXPECT_EQ(q->m_encodedLen, p->m_encodedLen);
    std::vector<int> ids, expected;
    for (int id = p->FirstField(); id != -1; id = p->NextField()) expected.push_back(id);
    for (int id = q->FirstField(); id != -1; id = q->NextField()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    for (int id : expected) {
        auto fid = static_cast<unsigned short>(id);
        SCOPED_TRACE(id);
        EXPECT_EQ(q->GetFieldType(fid), p->GetFieldType(fid));
        char a[64], b[64];
        int na = p->GFString(fid, a, sizeof a), nb = q->GFString(fid, b, sizeof b);
        ASSERT_EQ(na, nb);
        EXPECT_EQ(std::string(a, static_cast<std::size_t>(na)),
                  std::string(b, static_cast<std::size_t>(nb)));
    }
    int prec = 0;
    q->GFDouble(21, &prec, 0);
    EXPECT_EQ(prec, 3);
    // The wide ids follow the map's own order, so only the size is fixed.
    EXPECT_EQ(Write(*q).size(), form.size());
}

}  // namespace

namespace {

// A text slot whose kept text ends in a NUL travels with the space after
// it, so that storing it again gives the same slot.
TEST(BufferFormFixedLayout, TextEndingInANulComesBackUnchanged) {
    Package p = WithPid(4);
    ASSERT_EQ(p->SFString(144, std::string("AB\0\0", 4).data(), 4), 0);
    Bytes form = Write(*p);
    EXPECT_EQ(form, (Bytes{0x04, 0x00, 0x07, 0x00, 0x07, 0x24, 0x04, 'A', 'B', 0x00, ' '}));
    Package q(MsgPackage::Create());
    ASSERT_EQ(q->ReadFromBuf(form.data(), form.size(), false), static_cast<int>(form.size()));
    ASSERT_EQ(q->RecordLength(), 98u);
    EXPECT_EQ(std::string(q->RecordArea(), 98), std::string(p->RecordArea(), 98));
    EXPECT_EQ(Write(*q), form);
}

}  // namespace
