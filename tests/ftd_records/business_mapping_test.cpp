// The business mapping: requests written as one FTDC field item, received
// FTDC packages split into response packages and handed to the session.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "RecordTestSupport.h"
#include "frame/EventLog.h"
#include "ftd/FTDPackage.h"
#include "ftd/MessageTables.h"
#include "ftd/NeluBusiness_1_1.h"
#include "ftd/PackageSink.h"
#include "package/MsgPackage.h"
#include "package/MsgPackagePtr.h"
#include "package/PackageTrace.h"
#include "support/TempDir.h"

namespace {

using records_test::FieldText;
using records_test::RecordBytes;
using PkgPtr = MsgPackagePtr;

// Records what each delivered package held.
class CollectingSession : public records_test::FakeSession {
  public:
    // The values are copied out as text because FakeSession empties the package with ClearAll as
    // soon as Look returns, so a kept pointer would show an empty package. Tests inspect these
    // copies after Ftd2Api has finished.
    struct Delivery {
        int pid;
        bool moreFollows;
        std::map<uint16_t, std::string> fields;  // id -> text form
    };

    // Called from FakeSession::NotifyRecvedPackages, after the invariant check and before
    // ClearAll. The walk over the fields ends at the first negative id, and the map sorts by id,
    // so comparisons do not depend on the order in which the package yields its fields.
    void Look(MsgPackage& pkg, bool moreFollows) override {
        Delivery d{pkg.m_pid, moreFollows, {}};
        for (int id = pkg.FirstField(); id >= 0; id = pkg.NextField())
            d.fields[static_cast<uint16_t>(id)] = FieldText(pkg, static_cast<uint16_t>(id));
        deliveries.push_back(std::move(d));
    }

    std::vector<Delivery> deliveries;
};

// Gives each byte as two hex digits and a space, so 0x2A becomes "2A " and a failed comparison
// prints readable frames. Three characters and the terminator fill the four bytes of b exactly.
std::string Hex(const unsigned char* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

// ---- Api2Ftd ----

TEST(Api2Ftd, MarketDataQueryWritesHeaderAndOneItem) {
    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    PkgPtr req(records_test::FreeFormPackage(2));
    req->SFString(98, "ABC", 3);
    req->SFInt(184, 7);
    // The value 0x10002 does not fit the two-byte series of the frame header. The frame below must
    // carry 00 02, with the upper bit dropped and not spilled into a neighbouring byte.
    req->SFInt(185, 0x10002);  // only the low 16 bits travel
    FTDPackage out(0, 0);
    out.Clear();
    ASSERT_EQ(business.Api2Ftd(&out, req.get()), 0);
    EXPECT_EQ(out.m_FieldCount, 1);
    // The content is one item: a 6-byte head (4 for the field id, 2 for the length) and the
    // 20-byte record, so 26.
    EXPECT_EQ(out.m_ContentLen, 26);

    unsigned char frame[FTDPackage::kImageCapacity];
    // The whole frame is 46 bytes: the 4-byte FTD header, the 16-byte FTDC header and 26 bytes of
    // content. The length K in the FTD header counts what follows it, 16 + 26 = 42.
    uint16_t n = out.WriteToBuffer(frame, sizeof frame);
    const unsigned char expected[] = {
        0x01, 0x00, 0x00, 0x2A,                          // FTD header: FTDC, no tags, K = 42
        0x01, 0x00, 0x00, 0x00, 0x02, 'S',  0x00, 0x02,  // version, TID 2, chain, series 2
        0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x1A,  // sequence 7, one item, 26 bytes
        0x00, 0x00, 0x00, 0x1F, 0x00, 0x14,              // item 0x001F of 20 bytes
        'A',  'B',  'C',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' ',
        ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' ',
    };
    ASSERT_EQ(n, sizeof expected);
    EXPECT_EQ(Hex(frame, n), Hex(expected, sizeof expected));
}

TEST(Api2Ftd, MissingSequenceFieldsGiveZero) {
    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    // Fields 184 and 185 are left unset on purpose. The request must still be written, with both
    // header numbers at 0, so a caller need not supply them.
    PkgPtr req(records_test::FreeFormPackage(8));
    req->SFString(146, "C1", 2);
    FTDPackage out(0, 0);
    out.Clear();
    ASSERT_EQ(business.Api2Ftd(&out, req.get()), 0);
    EXPECT_EQ(out.m_SeqNo, 0u);
    EXPECT_EQ(out.m_SeqSeries, 0u);
    EXPECT_EQ(out.m_TID, 8u);
}

TEST(Api2Ftd, UnknownRequestGivesMinusOneAndNoItem) {
    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    // Received PIDs (0x10000 + TID) are no requests, not even as their TID.
    for (int pid : {6, 22, 0x3070, 1, 0x10017, 0x10003}) {
        PkgPtr req(records_test::FreeFormPackage(pid));
        // A sequence number is set so that the checks below can tell a filled header from an
        // untouched one: the header is written even for a PID that has no request record.
        req->SFInt(184, 3);
        FTDPackage out(0, 0);
        out.Clear();
        EXPECT_EQ(business.Api2Ftd(&out, req.get()), -1) << pid;
        EXPECT_EQ(out.m_FTDType, kFTDTypeFTDC);
        EXPECT_EQ(out.m_Chain, 'S');
        // For 0x10017 the low 16 bits are 0x17, or 23, which is a valid request PID. It is still
        // refused, so the choice of record must go by the whole PID, while the header carries only
        // the low half.
        EXPECT_EQ(out.m_TID, static_cast<uint32_t>(pid & 0xFFFF));
        EXPECT_EQ(out.m_SeqNo, 3u);
        EXPECT_EQ(out.m_FieldCount, 0);
        EXPECT_EQ(out.m_ContentLen, 0);
    }
}

// Every request: its TID, the item's field id and length.
TEST(Api2Ftd, EveryRequestWritesItsRecord) {
    struct Case {
        int pid;
        uint32_t fieldId;
        uint16_t size;
    };
    // The item's field id has to be looked up and cannot be derived from the PID: PID 3 writes
    // item 0x3050, while PID 0x3003 writes an item of its own number.
    const Case cases[] = {
        {2, 0x001F, 20},   {3, 0x3050, 197},      {4, 0x3045, 98},      {5, 0x0016, 30},
        {8, 0x0015, 8},    {13, 0x0019, 10},      {14, 0x0017, 30},     {23, 0x0024, 24},
        {24, 0x0025, 103}, {0x3003, 0x3003, 155}, {0x3015, 0x3015, 51},
    };
    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        PkgPtr req(records_test::FreeFormPackage(c.pid));
        // Field 98 is the only one set, yet the item must have the full length of its record,
        // because absent members are still written out. PID 3 gives 6 + 197 = 203 bytes of
        // content.
        req->SFString(98, "cu2405", 6);
        FTDPackage out(0, 0);
        out.Clear();
        ASSERT_EQ(business.Api2Ftd(&out, req.get()), 0);
        EXPECT_EQ(out.m_TID, static_cast<uint32_t>(c.pid));
        EXPECT_EQ(out.m_FieldCount, 1);
        EXPECT_EQ(out.m_ContentLen, 6 + c.size);
        FieldItem item;
        // Reads the item back from the start of the content, which is where the single item
        // begins.
        ASSERT_TRUE(out.GetFieldItem(out.m_Content, &item));
        EXPECT_EQ(item.fieldId, c.fieldId);
        EXPECT_EQ(item.length, c.size);
    }
}

// Requests of PIDs 3, 4 and 0x3003 give the same bytes whether the package
// keeps its fields in the record (fixed-layout form) or as free fields.
TEST(Api2Ftd, FixedLayoutAndFreeFormGiveTheSameRecord) {
    // The setter is a plain function pointer, so the lambdas below can capture nothing. The same
    // setter is run on both package forms and compared with one hand-written record.
    struct Case {
        int pid;
        void (*set)(MsgPackage&);
        RecordBytes expected;
    };
    std::vector<Case> cases;
    cases.push_back({4,
                     [](MsgPackage& p) {
                         p.SFInt(138, '1');
                         p.SFString(144, "ORD", 3);
                         p.SFString(17, "SYS", 3);
                         p.SFInt(260, 9);
                         p.SFInt64(261, 1);
                     },
                     RecordBytes(98)});
    // RecordBytes starts out filled with spaces, which is how absent text and one-character
    // members are written. Absent integers are binary zero instead, so offset 82 needs four zero
    // bytes spelled out.
    cases.back()
        .expected.Text(0, "1")
        .Text(1, "ORD")
        .Text(21, "SYS")
        .Text(65, " ")
        .Text(81, " ")
        .BigEndian(82, 0, 4)
        .BigEndian(86, 9, 4)
        .BigEndian(90, 1, 8);
    cases.push_back({0x3003,
                     [](MsgPackage& p) {
                         p.SFString(144, "Q1", 2);
                         p.SFDouble(45, 1.5, 1);
                         p.SFInt(199, 65535);
                         p.SFInt(42, '0');
                         p.SFInt64(263, 2);
                     },
                     RecordBytes(155)});
    // Decimals are twelve characters with four implied decimal places: 1.5 becomes 15000, padded
    // to 000000015000, and the unset decimal at offset 101 is all zeros. The value 65535 fills its
    // two-byte member as FF FF, and the character code '0' is written as that character.
    cases.back()
        .expected.Text(0, "Q1")
        .Text(87, "0")
        .Text(88, "000000015000")
        .Text(101, "000000000000")
        .BigEndian(113, 0, 4)
        .BigEndian(117, 0xFFFF, 2)
        .BigEndian(139, 2, 8)
        .BigEndian(147, 0, 8);
    cases.push_back({3,
                     [](MsgPackage& p) {
                         p.SFString(98, "ag2406", 6);
                         p.SFChar(123, '5');
                         tagDateTime t{};
                         t.hour = 9;
                         t.minute = 30;
                         t.second = 5;
                         p.SFDateTime(96, t);
                     },
                     RecordBytes(197)});
    // The 24 zeros are two unset twelve-digit decimals side by side, at offsets 98 and 110. Field
    // 96 has only its time parts set and is written as the six digits 093005.
    cases.back()
        .expected.Text(75, "ag2406")
        .Text(98, "000000000000000000000000")
        .BigEndian(122, 0, 4)
        .Text(128, "5")
        .BigEndian(137, 0, 4)
        .Text(142, "093005")
        .BigEndian(189, 0, 8);

    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    for (const Case& c : cases) {
        for (bool fixed : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.pid << (fixed ? " fixed" : " free"));
            // Both packages end up with the same PID. Create followed by PID picks the fixed
            // layout, while FreeFormPackage has already left that form before the PID is set.
            PkgPtr req(fixed ? MsgPackage::Create(128) : records_test::FreeFormPackage(c.pid));
            if (fixed) req->PID(c.pid);
            c.set(*req);
            // The sequence number goes into the frame header and not into the record, so the
            // expected bytes do not mention it.
            req->SFInt(184, 1);
            // Proves that each pass really uses the form it is meant to test. Without this check
            // both passes could run on the same form and the comparison would show nothing.
            ASSERT_EQ(req->GetSpecTID() != nullptr, fixed);
            FTDPackage out(0, 0);
            out.Clear();
            ASSERT_EQ(business.Api2Ftd(&out, req.get()), 0);
            FieldItem item;
            ASSERT_TRUE(out.GetFieldItem(out.m_Content, &item));
            ASSERT_EQ(item.length, c.expected.size());
            // Compared as strings of explicit length, because the records contain zero bytes at
            // which a C string comparison would stop.
            EXPECT_EQ(std::string(static_cast<const char*>(item.data), item.length),
                      c.expected.str());
        }
    }
}

// ---- Ftd2Api ----

RecordBytes Instrument(const char* id) {
    // The identifier is placed where the decoder reads field 98, since the grouping tests
    // recognise packages by that field. Its offset depends on the record: 10 here, 0 in Trade and
    // Match, 75 in Order.
    RecordBytes r(211);
    r.Text(0, "SHFE").Text(10, id);
    return r;
}
// The code at offset 0 is read back as field 77. An error record has nothing for field 98, so it
// can share a package with another record.
RecordBytes ErrorRec(const char* code) {
    RecordBytes r(124);
    r.Text(0, code).Text(10, "text");
    return r;
}
// The four bytes at offset 94 come back as field 226, which shows which of two trades was stored
// last.
RecordBytes Trade(const char* id, uint64_t volume) {
    RecordBytes r(200);
    r.Text(0, id).BigEndian(94, volume, 4);
    return r;
}
RecordBytes Match(const char* id) {
    RecordBytes r(262);
    r.Text(0, id);
    return r;
}
RecordBytes Order(const char* id) {
    RecordBytes r(197);
    r.Text(75, id);
    return r;
}

struct Item {
    uint32_t fieldId;
    RecordBytes bytes;
};

// Items are added in the order given, and the grouping depends on that order. The ASSERT needs a
// void function, and its failure leaves only this function, so the calling test goes on after it.
void Fill(FTDPackage& in, uint32_t tid, char chain, const std::vector<Item>& items) {
    in.Clear();
    in.m_FTDType = kFTDTypeFTDC;
    in.m_TID = tid;
    in.m_Chain = chain;
    for (const Item& it : items)
        ASSERT_EQ(in.AddFieldItem({it.fieldId, it.bytes.size(), it.bytes.data()}), 0);
}

// What one delivered package must hold: field 98 and field 77 ("" absent).
struct Expect {
    bool moreFollows;
    std::string f98, f77;
};

// An absent field and a field with empty text both give "", so a test that must tell them apart
// has to look at the fields map itself.
std::string Get(const CollectingSession::Delivery& d, uint16_t id) {
    auto it = d.fields.find(id);
    return it == d.fields.end() ? "" : it->second;
}

TEST(Ftd2Api, RecordsAreGroupedByTriggerFields) {
    struct Case {
        const char* name;
        uint32_t tid;
        char chain;
        std::vector<Item> items;
        std::vector<Expect> expected;
    };
    // A record whose trigger field is already in the package first sends off what was gathered.
    // With E1, A, B the second instrument finds field 98 taken, so A goes out with E1 and with
    // more to follow, and B goes out at the end. The last package announces more only for chain C.
    const Case cases[] = {
        {"error first joins the next record",
         5,
         'S',
         {{0x0005, ErrorRec("E1")}, {0x0007, Instrument("A")}, {0x0007, Instrument("B")}},
         {{true, "A", "E1"}, {false, "B", ""}}},
        {"error after joins the record before",
         5,
         'S',
         {{0x0007, Instrument("A")}, {0x0005, ErrorRec("E1")}, {0x0007, Instrument("B")}},
         {{true, "A", "E1"}, {false, "B", ""}}},
        {"chain L ends the answer",
         5,
         'L',
         {{0x0007, Instrument("A")}, {0x0007, Instrument("B")}},
         {{true, "A", ""}, {false, "B", ""}}},
        {"chain C announces more",
         5,
         'C',
         {{0x0005, ErrorRec("E1")}, {0x0007, Instrument("A")}, {0x0007, Instrument("B")}},
         {{true, "A", "E1"}, {true, "B", ""}}},
        {"records without a trigger share one package",
         0x1001,
         'S',
         {{0x002A, Trade("T1", 5)}, {0x002A, Trade("T2", 6)}},
         {{false, "T2", ""}}},
        {"unknown items are skipped",
         3,
         'S',
         {{0x0999, Order("X")}, {0x3050, Order("O1")}, {0x0007, Instrument("I")}},
         {{false, "O1", ""}}},
        {"two record kinds with the same trigger",
         0x2004,
         'S',
         {{0x0013, Match("M1")}, {0x3044, RecordBytes(159).Text(0, "R1")}},
         {{true, "M1", ""}, {false, "R1", ""}}},
        {"items of a notice without decoded content",
         0x1002,
         'S',
         {{0x0007, Instrument("A")}},
         {{false, "", ""}}},
        {"a TID with items of no decoded kind",
         0x3030,
         'C',
         {{0x0007, Instrument("A")}},
         {{true, "", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectingSession session;
        NeluBusiness_1_1 business(&session);
        FTDPackage in(0, 0);
        Fill(in, c.tid, c.chain, c.items);
        ASSERT_EQ(business.Ftd2Api(&in), 0);
        ASSERT_EQ(session.deliveries.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const auto& d = session.deliveries[i];
            // The PID of a delivered package is 0x10000 plus the TID, so TID 5 arrives as 0x10005
            // and cannot be taken for request 5.
            EXPECT_EQ(d.pid, static_cast<int>(0x10000 + c.tid)) << i;
            EXPECT_EQ(d.moreFollows, c.expected[i].moreFollows) << i;
            EXPECT_EQ(Get(d, 98), c.expected[i].f98) << i;
            EXPECT_EQ(Get(d, 77), c.expected[i].f77) << i;
            // In this table an empty field 98 stands for a package without any field. The items
            // were skipped, but the message is still delivered once.
            if (c.expected[i].f98.empty()) {
                EXPECT_TRUE(d.fields.empty()) << i;
            }
        }
    }
}

TEST(Ftd2Api, TwoTradesAreDeliveredOnceWithTheSecondValues) {
    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    FTDPackage in(0, 0);
    Fill(in, 0x1001, 'S', {{0x002A, Trade("T1", 5)}, {0x002A, Trade("T2", 6)}});
    ASSERT_EQ(business.Ftd2Api(&in), 0);
    ASSERT_EQ(session.deliveries.size(), 1u);
    // Both trades are stored into the same package, so the second volume, 6, replaces the first,
    // 5.
    EXPECT_EQ(Get(session.deliveries[0], 226), "6");
}

TEST(Ftd2Api, PackagesWithoutItemsAreDeliveredEmpty) {
    // The TID 0x7777 is refused when it comes with items, as a later test shows. Without items
    // there is nothing to decode, and it is delivered like the others.
    for (uint32_t tid : {5u, 22u, 0x7777u}) {
        SCOPED_TRACE(tid);
        CollectingSession session;
        NeluBusiness_1_1 business(&session);
        FTDPackage in(0, 0);
        Fill(in, tid, 'S', {});
        // The tag has the full 25 bytes of a login tag, so the empty field map below comes from
        // the missing items and not from a tag that is too short.
        const unsigned char tag[25] = {'1'};
        ASSERT_EQ(in.AddTag(0xC3, tag, sizeof tag), 0);  // not decoded without items
        ASSERT_EQ(business.Ftd2Api(&in), 0);
        ASSERT_EQ(session.deliveries.size(), 1u);
        EXPECT_EQ(session.deliveries[0].pid, static_cast<int>(0x10000 + tid));
        EXPECT_FALSE(session.deliveries[0].moreFollows);
        EXPECT_TRUE(session.deliveries[0].fields.empty());
    }
}

TEST(Ftd2Api, TidsWiderThan16BitsAreRefused) {
    // 0x10000 + TID would wrap into a request's PID (0xFFFF0003 -> 3).
    for (uint32_t tid : {0x10000u, 0xFFFF0003u}) {
        CollectingSession session;
        NeluBusiness_1_1 business(&session);
        FTDPackage in(0, 0);
        Fill(in, tid, 'S', {});
        // The first value, 0x10000, is the smallest that does not fit 16 bits, so it pins the
        // exact limit. The refusal has to come before any delivery.
        EXPECT_EQ(business.Ftd2Api(&in), -1) << tid;
        EXPECT_TRUE(session.deliveries.empty());
    }
}

TEST(Ftd2Api, UnknownTidWithItemsIsRefused) {
    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    FTDPackage in(0, 0);
    Fill(in, 0x7777, 'S', {{0x0005, ErrorRec("E1")}});
    EXPECT_EQ(business.Ftd2Api(&in), -1);
    EXPECT_TRUE(session.deliveries.empty());
    // The refused error record must leave no field in the response package, because that package
    // is used again for the next message.
    EXPECT_EQ(business.ResponsePackage()->FirstField(), -1);
}

// The login response frame written out by hand: two tags (a 0xC3 tag and a
// tag of another type), then a market status record, record 0x0027 and an
// error record, read by the frame reader as the session receives it.
TEST(Ftd2Api, LoginResponseDecodesTagsAndRecords) {
    std::string tags;
    // The tag head is a type byte and a length byte. The length 0x19 is 25, the sum of the four
    // values that follow: 1 + 4 + 4 + 16.
    tags += std::string("\xC3\x19", 2);
    tags += "2";                                 // field 10: cipher kind
    // The explicit length keeps the zero bytes. Built from the bare literal, the string would end
    // before its first byte.
    tags += std::string("\x00\x00\x00\x1E", 4);  // field 11: 30
    tags += std::string("\x00\x00\x00\x05", 4);  // field 12: 5
    tags += "0123456789AB    ";                  // field 7: 16 bytes, spaces kept
    tags += std::string("\x04\x01X", 3);         // another tag type: ignored

    RecordBytes status(15);
    status.Text(0, "SHFE").Text(10, "2").BigEndian(11, 1, 4);
    RecordBytes login(131);
    login.BigEndian(0, 2, 1).Text(1, "C1").Text(9, "T1").Text(64, "20240131").Text(72, "083000");
    RecordBytes error(124);
    error.Text(0, "0").Text(10, "ok").Text(110, "20240131083001");

    std::string items;
    // Writes an item as the frame holds it: a four-byte field id, a two-byte length, then the
    // record. The three calls below add 21, 137 and 130 bytes, 288 in all, and their order is the
    // order of decoding.
    auto item = [&](uint32_t fid, const RecordBytes& r) {
        RecordBytes head(6, '\0');
        head.BigEndian(0, fid, 4).BigEndian(4, r.size(), 2);
        items += head.str() + r.str();
    };
    item(0x0009, status);
    item(0x0027, login);
    item(0x0005, error);

    RecordBytes ftdc(16, '\0');
    ftdc.BigEndian(0, 1, 1)
        .BigEndian(1, 22, 4)
        .Text(5, "S")
        .BigEndian(6, 2, 2)
        .BigEndian(8, 9, 4)
        .BigEndian(12, 3, 2)
        .BigEndian(14, items.size(), 2);
    RecordBytes head(4, '\0');
    // The tag length, 2 + 25 + 3 = 30, has its own byte and is not part of K, which is 16 + 288 =
    // 304. The whole frame is 4 + 30 + 304 = 338 bytes, and the reader must report all of them as
    // consumed.
    head.BigEndian(0, 1, 1).BigEndian(1, tags.size(), 1).BigEndian(2, 16 + items.size(), 2);
    std::string frame = head.str() + tags + ftdc.str() + items;

    FTDPackage in(0, 0);
    in.Clear();
    ASSERT_EQ(in.ReadFromBuffer(reinterpret_cast<const unsigned char*>(frame.data()),
                                static_cast<unsigned>(frame.size())),
              static_cast<int>(frame.size()));
    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    ASSERT_EQ(business.Ftd2Api(&in), 0);
    ASSERT_EQ(session.deliveries.size(), 1u);
    const auto& d = session.deliveries[0];
    EXPECT_EQ(d.pid, 0x10016);
    EXPECT_FALSE(d.moreFollows);
    // The whole map is compared, so an unexpected field fails the test as well as a missing one.
    // Field 7 keeps its trailing spaces because it comes from the tag, while record texts lose
    // theirs. Field 120 is the code of the character '2', hence 50.
    const std::map<uint16_t, std::string> expected = {
        {10, "2"},
        {11, "30"},
        {12, "5"},
        {7, "0123456789AB    "},
        {117, "SHFE"},
        {120, "50"},
        {33, "1"},
        {185, "2"},
        {146, "C1"},
        {221, "T1"},
        {79, "2024-01-31 08:30:00"},
        {77, "0"},
        {78, "ok"},
        {206, "2024-01-31 08:30:01"},
    };
    EXPECT_EQ(d.fields, expected);
}

TEST(Ftd2Api, ResponsePackageIsReusedAcrossFrames) {
    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    FTDPackage in(0, 0);
    for (int round = 0; round < 3; ++round) {
        Fill(in, 5, 'S', {{0x0007, Instrument("A")}, {0x0007, Instrument("B")}});
        ASSERT_EQ(business.Ftd2Api(&in), 0);
        Fill(in, 13, 'S', {{0x0009, RecordBytes(15).Text(0, "DCE")}});
        ASSERT_EQ(business.Ftd2Api(&in), 0);
    }
    // Each round delivers two packages for TID 5 and one for TID 13, so three rounds give nine.
    ASSERT_EQ(session.deliveries.size(), 9u);
    EXPECT_EQ(session.deliveries[8].pid, 0x10000 + 13);
    EXPECT_EQ(Get(session.deliveries[8], 117), "DCE");
    // Field 98 came from the instruments of the message before, and a reused package must not
    // carry it into this one.
    EXPECT_EQ(Get(session.deliveries[8], 98), "");
}

// Hostile input: items of every listed kind and of unknown kinds, of any
// length up to past their record, holding digits, spaces, signs or any byte,
// with random chain flags and login tags. Every package is decoded and
// delivered, nothing is logged, and the sanitizer builds see no bad read or
// undefined behaviour.
TEST(Ftd2Api, ArbitraryRecordBytesAreDecodedQuietly) {
    testing_support::TempDir dir;
    ASSERT_TRUE(g_log.InitLog(dir.path().c_str()));
    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    std::mt19937 rng(20240131);
    // About one byte in four is arbitrary and the rest come from characters that numbers, dates
    // and padding are made of, so that many members get past the first checks of a parser. The 1
    // taken off the size leaves out the terminator.
    auto byte = [&rng]() -> char {
        static const char kAlphabet[] = "0123456789     -+.AZaz";
        unsigned r = rng() % 4;
        if (r == 0) return static_cast<char>(rng() & 0xFF);
        return kAlphabet[rng() % (sizeof kAlphabet - 1)];
    };
    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    FTDPackage in(0, 0);
    for (const ResponseRoute& route : ResponseRoutes()) {
        for (int round = 0; round < 40; ++round) {
            in.Clear();
            in.m_FTDType = kFTDTypeFTDC;
            in.m_TID = route.tid;
            in.m_Chain = "SLC"[rng() % 3];
            std::vector<std::string> records;
            // There is at least one item, up to five, so each message goes through item decoding
            // and not through the path for messages without items.
            int count = 1 + static_cast<int>(rng() % 5);
            for (int i = 0; i < count; ++i) {
                // The id 0x0999 stays in use when the route lists no items and otherwise in about
                // one case in five, which mixes skipped items with decoded ones.
                uint32_t fid = 0x0999;
                uint16_t size = 64;
                if (!route.items.empty() && rng() % 5 != 0) {
                    const ResponseItem& kind = route.items[rng() % route.items.size()];
                    fid = kind.record->fieldId;
                    size = kind.record->size;
                }
                // The length runs from 0 to the record size plus 8, which covers empty, cut, exact
                // and overlong items.
                std::string rec(rng() % (size + 9u), ' ');
                for (char& c : rec) c = byte();
                ASSERT_EQ(in.AddFieldItem({fid, static_cast<uint16_t>(rec.size()), rec.data()}), 0);
            }
            if (route.loginTags) {
                std::string tag(rng() % 40, ' ');
                for (char& c : tag) c = byte();
                ASSERT_EQ(in.AddTag(0xC3, tag.data(), tag.size()), 0);
            }
            // Only the deliveries of this message are checked below, so the count before the call
            // is kept.
            size_t before = session.deliveries.size();
            ASSERT_EQ(business.Ftd2Api(&in), 0) << route.tid;
            ASSERT_GT(session.deliveries.size(), before);
            for (size_t i = before; i < session.deliveries.size(); ++i)
                EXPECT_EQ(session.deliveries[i].pid, static_cast<int>(0x10000 + route.tid));
        }
    }
    std::string log = testing_support::ReadFile(g_log.FileName());
    g_log.CloseLogfile();
    EXPECT_EQ(log, "");
}

// The trace shows the character beside an int held in a one-byte character
// member (field 74 of an order and of its answer), and only there; the
// mapping tells the trace which members those are.
TEST(BusinessMapping, TraceShowsTheCharacterOfACharacterMember) {
    // Nothing below calls business; the test only needs the mapping to exist.
    CollectingSession session;
    NeluBusiness_1_1 business(&session);
    struct Case {
        int pid;
        int direction;  // field 74
        const char* text;
        const char* json;
    };
    // The same value 48 in field 74 shows a character for PID 0x10003 but not for PID 5, so the
    // PID and not the value decides. A zero has no printable form and appears as an escape,
    // written differently in text and in JSON.
    const Case cases[] = {
        {0x10003, '0', " 74:int=48('0') 184:int=7",
         "{\"id\":74,\"type\":\"int\",\"value\":48,\"char\":\"0\"}"},
        {3, 0, " 74:int=0('\\x00') 184:int=7", "\"value\":0,\"char\":\"\\u0000\"}"},
        {5, '0', " 74:int=48 184:int=7", "{\"id\":74,\"type\":\"int\",\"value\":48}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        PkgPtr pkg(MsgPackage::Create());
        pkg->PID(c.pid);
        pkg->SFInt(74, c.direction);
        pkg->SFInt(184, 7);
        for (package_trace::Format format :
             {package_trace::Format::Text, package_trace::Format::Json}) {
            std::string out;
            char buffer[512];
            // The line buffer passes its output to a callback, which appends it to the string
            // given as context. Flush must run before the string is searched, or text still held
            // in the buffer would be missing.
            package_trace::LineBuffer line(
                buffer, sizeof buffer,
                [](void* ctx, const char* data, size_t n) {
                    static_cast<std::string*>(ctx)->append(data, n);
                },
                &out);
            package_trace::FormatPackage(line, package_trace::LineHead{}, *pkg, format);
            line.Flush();
            const char* want = format == package_trace::Format::Text ? c.text : c.json;
            EXPECT_NE(out.find(want), std::string::npos) << out;
        }
    }
}

}  // namespace
