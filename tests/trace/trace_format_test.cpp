// The package trace's line format, against lines written out by hand: every
// field type, the order of the fields, escaping, and the masking of secrets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "package/PackageTrace.h"

namespace {

using package_trace::Direction;
using package_trace::Format;

void Append(void* ctx, const char* data, size_t length) {
    static_cast<std::string*>(ctx)->append(data, length);
}

// Formats through a small buffer, so lines longer than it are shown to come
// out whole as well.
std::string Line(const MsgPackage& pkg, Format format, Direction dir = Direction::In,
                 size_t bufferSize = 7) {
    std::string out;
    std::string buffer(bufferSize, '\0');
    package_trace::LineBuffer line(buffer.data(), buffer.size(), Append, &out);
    package_trace::LineHead head;
    head.sec = 1798164616;  // 2026-12-25T02:10:16Z
    head.usec = 42;
    head.conn = 3;
    head.dir = dir;
    package_trace::FormatPackage(line, head, pkg, format);
    line.Flush();
    return out;
}

struct Case {
    const char* name;
    void (*fill)(MsgPackage&);
    const char* text;
    const char* json;
};

const Case kCases[] = {
    {"every type",
     [](MsgPackage& p) {
         p.PID(0x10003);
         p.SFInt(184, 7);
         p.SFChar(6, 'N');
         p.SFInt64(261, -1234567890123LL);
         p.SFDouble(200, 3900.5, 2);
         p.SFString(98, "IF2601", 6);
         p.SFDateTime(222, tagDateTime{2026, 12, 25, 9, 30, 1, 250});
     },
     "2026-12-25T02:10:16.000042Z conn=3 in pid=65539 6:char=\"N\" 98:string=\"IF2601\" "
     "184:int=7 200:double=3900.50 222:datetime=\"2026-12-25 09:30:01.000250\" "
     "261:int64=-1234567890123\n",
     "{\"time\":\"2026-12-25T02:10:16.000042Z\",\"conn\":3,\"dir\":\"in\",\"pid\":65539,"
     "\"fields\":[{\"id\":6,\"type\":\"char\",\"value\":\"N\"},"
     "{\"id\":98,\"type\":\"string\",\"value\":\"IF2601\"},"
     "{\"id\":184,\"type\":\"int\",\"value\":7},"
     "{\"id\":200,\"type\":\"double\",\"value\":3900.50},"
     "{\"id\":222,\"type\":\"datetime\",\"value\":\"2026-12-25 09:30:01.000250\"},"
     "{\"id\":261,\"type\":\"int64\",\"value\":-1234567890123}]}\n"},
    {"secrets masked, wide ids last",
     [](MsgPackage& p) {
         p.PID(22);
         p.SFString(2, "NeluSimLinkKey01", 16);
         p.SFString(3, "F3", 2);
         p.SFString(4, "F4", 2);
         p.SFString(7, "LoginKey", 8);
         p.SFString(150, "secret01", 8);
         p.SFInt(700, 1);
         p.SFString(221, "trader01", 8);
     },
     "2026-12-25T02:10:16.000042Z conn=3 out pid=22 2:string=*** 3:string=*** 4:string=*** "
     "7:string=*** 150:string=*** 221:string=\"trader01\" 700:int=1\n",
     "{\"time\":\"2026-12-25T02:10:16.000042Z\",\"conn\":3,\"dir\":\"out\",\"pid\":22,"
     "\"fields\":[{\"id\":2,\"type\":\"string\",\"masked\":true},"
     "{\"id\":3,\"type\":\"string\",\"masked\":true},"
     "{\"id\":4,\"type\":\"string\",\"masked\":true},"
     "{\"id\":7,\"type\":\"string\",\"masked\":true},"
     "{\"id\":150,\"type\":\"string\",\"masked\":true},"
     "{\"id\":221,\"type\":\"string\",\"value\":\"trader01\"},"
     "{\"id\":700,\"type\":\"int\",\"value\":1}]}\n"},
    {"texts escaped, UTF-8 kept",
     [](MsgPackage& p) {
         p.PID(0x10001);
         // quote, backslash, newline, a byte that is not UTF-8, then UTF-8
         p.SFString(78, "a\"\\\n\xB4\xED\xE8\xAF\xAF", 9);
         p.SFChar(120, '\x01');
     },
     "2026-12-25T02:10:16.000042Z conn=3 in pid=65537 78:string=\"a\\\"\\\\\\x0a\\xb4\\xed"
     "\xE8\xAF\xAF\" 120:char=\"\\x01\"\n",
     "{\"time\":\"2026-12-25T02:10:16.000042Z\",\"conn\":3,\"dir\":\"in\",\"pid\":65537,"
     "\"fields\":[{\"id\":78,\"type\":\"string\",\"value\":\"a\\\"\\\\\\u000a\\u00b4\\u00ed"
     "\xE8\xAF\xAF\"},{\"id\":120,\"type\":\"char\",\"value\":\"\\u0001\"}]}\n"},
    {"no fields", [](MsgPackage& p) { p.PID(0x11002); },
     "2026-12-25T02:10:16.000042Z conn=3 in pid=69634\n",
     "{\"time\":\"2026-12-25T02:10:16.000042Z\",\"conn\":3,\"dir\":\"in\",\"pid\":69634,"
     "\"fields\":[]}\n"},
};

TEST(PackageTraceFormat, LinesAsWrittenByHand) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MsgPackage pkg;
        c.fill(pkg);
        const Direction dir = pkg.m_pid == 22 ? Direction::Out : Direction::In;
        EXPECT_EQ(Line(pkg, Format::Text, dir), c.text);
        EXPECT_EQ(Line(pkg, Format::Json, dir), c.json);
        EXPECT_EQ(Line(pkg, Format::Text, dir, 4096), c.text) << "one piece";
    }
}

// Texts a reader would take as a line end or a terminal command: C1
// controls raw (0x9B) and as UTF-8 (U+0085), the line separator U+2028;
// Chinese text beside them stays as it is.
TEST(PackageTraceFormat, ControlCodePointsEscapedUtf8Kept) {
    struct Case {
        const char* in;
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {"A\xc2\x85"
         "B\x9b"
         "31mC\xe2\x80\xa8"
         "D",
         R"(A\u0085B\x9b31mC\u2028D)", R"(A\u0085B\u009b31mC\u2028D)"},
        {"\xe2\x80\xa9|\xc2\x80|\xc2\x9f|\xc2\xa0", "\\u2029|\\u0080|\\u009f|\xc2\xa0",
         "\\u2029|\\u0080|\\u009f|\xc2\xa0"},
        {"\xe6\x8b\x92\xe7\xbb\x9d\x80", "\xe6\x8b\x92\xe7\xbb\x9d\\x80",
         "\xe6\x8b\x92\xe7\xbb\x9d\\u0080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        MsgPackage pkg;
        pkg.PID(0x10001);
        pkg.SFString(78, c.in, static_cast<int>(std::strlen(c.in)));
        EXPECT_EQ(Line(pkg, Format::Text),
                  std::string("2026-12-25T02:10:16.000042Z conn=3 in pid=65537 78:string=\"") +
                      c.text + "\"\n");
        EXPECT_EQ(Line(pkg, Format::Json),
                  std::string("{\"time\":\"2026-12-25T02:10:16.000042Z\",\"conn\":3,\"dir\":"
                              "\"in\",\"pid\":65537,\"fields\":[{\"id\":78,\"type\":\"string\","
                              "\"value\":\"") +
                      c.json + "\"}]}\n");
    }
}

// Masked by role: every text slot of the login request a gateway may read
// the password from, and the key fields in any package; the user id of the
// request and the same ids in other packages (the gateway's name in field
// 150 of the login answer, an order's 146) show.
TEST(PackageTraceFormat, MaskedByRole) {
    struct Case {
        long pid;
        unsigned short id;
        bool masked;
    };
    const Case cases[] = {
        {22, 146, true},       {22, 150, true},       {22, 186, true},    {22, 204, true},
        {22, 103, true},       {22, 221, false},      {0, 150, true},     {0, 204, true},
        {22, 2, true},         {0, 2, true},          {0, 3, true},       {0, 4, true},
        {0x10016, 7, true},    {0x10016, 150, false}, {0x10016, 2, true}, {0x10003, 146, false},
        {0x10003, 186, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pid) + ":" + std::to_string(c.id));
        MsgPackage pkg;
        pkg.PID(c.pid);
        pkg.SFString(c.id, "PW-SECRET", 9);
        const std::string id = std::to_string(c.id);
        const std::string text = Line(pkg, Format::Text);
        const std::string json = Line(pkg, Format::Json);
        if (c.masked) {
            EXPECT_NE(text.find(" " + id + ":string=***\n"), std::string::npos) << text;
            EXPECT_NE(json.find("{\"id\":" + id + ",\"type\":\"string\",\"masked\":true}"),
                      std::string::npos)
                << json;
        } else {
            EXPECT_NE(text.find(" " + id + ":string=\"PW-SECRET\"\n"), std::string::npos) << text;
            EXPECT_NE(json.find("\"value\":\"PW-SECRET\""), std::string::npos) << json;
        }
        if (c.masked) {
            EXPECT_EQ((text + json).find("PW-SECRET"), std::string::npos);
        }
    }
}

TEST(PackageTraceFormat, RecordSlotsInRecordOrderAndIterationUntouched) {
    // An order set after its PID keeps its fields in the record's slots; the
    // trace lists them in the record's member order (144 before 98) and
    // leaves the caller's own iteration where it was.
    MsgPackage pkg;
    pkg.PID(3);
    pkg.SFString(98, "IF2601", 6);
    pkg.SFString(144, "ref-1", 5);
    pkg.SFInt(228, 2);
    ASSERT_NE(pkg.GetSpecTID(), nullptr);
    const int first = pkg.FirstField();
    EXPECT_EQ(Line(pkg, Format::Text, Direction::Out),
              "2026-12-25T02:10:16.000042Z conn=3 out pid=3 144:string=\"ref-1\" "
              "98:string=\"IF2601\" 228:int=2\n");
    EXPECT_EQ(first, 144);
    EXPECT_EQ(pkg.NextField(), 98);
    EXPECT_EQ(pkg.NextField(), 228);
    EXPECT_EQ(pkg.NextField(), -1);
}

TEST(PackageTraceFormat, UtcTimes) {
    struct T {
        int64_t sec;
        long usec;
        const char* text;
    };
    for (const T& t : {T{0, 0, "1970-01-01T00:00:00.000000Z"},
                       T{951782400, 999999, "2000-02-29T00:00:00.999999Z"},
                       T{4107542399, 1, "2100-02-28T23:59:59.000001Z"},
                       T{-1, 0, "1969-12-31T23:59:59.000000Z"}}) {
        std::string out;
        char buffer[64];
        package_trace::LineBuffer line(buffer, sizeof buffer, Append, &out);
        package_trace::PutUtcTime(line, t.sec, t.usec);
        line.Flush();
        EXPECT_EQ(out, t.text);
    }
}

// Decimals as "%.*f" writes them, with the package's precision: rounding of
// the binary value (0.125 to two places is 0.12, a tie to the even digit),
// negative zero, the most places a package keeps, a value wider than any
// price; and a date-time with a member wider than its places.
TEST(PackageTraceFormat, DecimalsAndDateTimes) {
    struct D {
        double v;
        int prec;
        const char* text;
    };
    for (const D& d :
         {D{3900.5, 4, " 200:double=3900.5000"}, D{0.125, 2, " 200:double=0.12"},
          D{2.25, 1, " 200:double=2.2"}, D{-0.0, 3, " 200:double=-0.000"},
          D{-12.345, 1, " 200:double=-12.3"}, D{0.1, 15, " 200:double=0.100000000000000"},
          D{1e20, 2, " 200:double=100000000000000000000.00"}}) {
        MsgPackagePtr p{MsgPackage::Create(8)};
        p->PID(0x10003);
        p->SFDouble(200, d.v, d.prec);
        const std::string line = Line(*p, Format::Text);
        EXPECT_NE(line.find(std::string(d.text) + "\n"), std::string::npos) << d.v << " " << line;
    }
    MsgPackagePtr p{MsgPackage::Create(8)};
    p->PID(0x10003);
    p->SFDateTime(222, tagDateTime{12345, 1, 2, 3, 4, 5, 6});
    EXPECT_NE(Line(*p, Format::Text).find(" 222:datetime=\"12345-01-02 03:04:05.000006\"\n"),
              std::string::npos)
        << Line(*p, Format::Text);
}

}  // namespace
