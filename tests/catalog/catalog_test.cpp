// The message catalogue: its named constants against the protocol's numbers
// written out by hand, the public header against the library's tables, and
// the printed forms against members read off the record layouts.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "NeluFTDCatalog.h"
#include "ftd/FtdRecords.h"
#include "ftd/MessageTables.h"
#include "session/SessionFrames.h"
#include "tools/catalog/Catalog.h"

extern "C" {
int nelu_catalog_c_member_count(void);
const char* nelu_catalog_c_member(unsigned record, int field, unsigned* offset);
const char* nelu_catalog_c_field_name(int id);
}

namespace {

std::string Print(catalog::Format f, std::optional<long> pid = std::nullopt) {
    std::string out;
    EXPECT_TRUE(catalog::Write(out, f, pid)) << (pid ? *pid : -1);
    return out;
}

// Runs of blanks become one space, so rows can be matched without their
// column padding.
std::string Squeeze(const std::string& s) {
    return std::regex_replace(s, std::regex("[ ]+"), " ");
}

TEST(CatalogHeader, ConstantsHaveTheProtocolsNumbers) {
    struct Case {
        long value;
        long expected;
        const char* what;
    };
    const Case cases[] = {
        {NELU_RECEIVED_PID(3), 0x10003, "received PID of TID 3"},
        {NELU_PID_LINK_NEGOTIATION, 0, "negotiation"},
        {NELU_PID_MARKET_DATA_QUERY, 2, "market data query"},
        {NELU_PID_ORDER_INSERT, 3, "order insert"},
        {NELU_PID_INSTRUMENT_QUERY, 5, "instrument query"},
        {NELU_PID_DEPOSIT_QUERY, 8, "deposit query"},
        {NELU_PID_MARKET_STATUS_QUERY, 13, "market status query"},
        {NELU_PID_LOGIN, 22, "login"},
        {NELU_PID_LOGOUT, 23, "logout"},
        {NELU_PID_RSP_QUOT_MARKET, 12291, "quote"},
        {NELU_PID_COMBINATION_INSTRUMENT_QUERY, 12309, "combination instrument query"},
        {NELU_TID_ERROR, 1, "error notice"},
        {NELU_TID_ORDER_INSERT, 3, "order answer"},
        {NELU_TID_INSTRUMENT_QUERY, 5, "instrument answer"},
        {NELU_TID_LOGIN, 22, "login answer"},
        {NELU_TID_TRADE_INSERT_SINGLE, 4097, "trade notice"},
        {NELU_TID_ORDER_STATUS, 4099, "order status notice"},
        {NELU_TID_MARKET_MATCH_DATA, 8196, "market data notice"},
        {NELU_TID_MARKET_STATUS, 8197, "market status notice"},
        {NELU_TID_RSP_CMB_INSTRUMENT, 12310, "combination instrument notice"},
        {NELU_TID_RSP_QUOT_RSP, 12326, "quote answer notice"},
        {NELU_TID_RSP_QRY_SPD_APPLY, 12353, "spread apply notice"},
        {NELU_TID_RSP_OPTION_REQ, 12354, "option request notice"},
        {NELU_FID_LINK_KEY, 2, "link key"},
        {NELU_FID_MORE_FOLLOWS, 6, "more follows"},
        {NELU_FID_ERROR_CODE, 77, "error code"},
        {NELU_FID_ERROR_TEXT, 78, "error text"},
        {NELU_FID_INSTRUMENT_ID, 98, "query key"},
        {NELU_FID_LOGIN_SLOT_150, 150, "login slot at 24"},
        {NELU_FID_PROTOCOL_VERSION, 155, "protocol version"},
        {NELU_FID_SEQUENCE_NO, 184, "sequence number"},
        {NELU_FID_DATA_FLOW, 185, "data flow"},
        {NELU_FID_USER_ID, 221, "user id"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
}

TEST(CatalogHeader, MessagesWithoutANameStayNumbers) {
    // Requests 4, 14, 24 and the notices of untyped records have no name:
    // their records tell nothing of their purpose.
    for (int pid : {4, 14, 24}) EXPECT_EQ(catalog::RequestName(pid), "") << pid;
    for (unsigned tid : {4u, 14u, 24u, 0x1002u, 0x2006u, 0x3002u, 0x3030u, 0x3040u})
        EXPECT_EQ(catalog::ResponseName(tid), "") << tid;
    EXPECT_EQ(catalog::RequestName(6), "");  // no such request
    EXPECT_EQ(catalog::ResponseName(7), "");
}

TEST(CatalogHeader, NamesAreUniqueIdentifiers) {
    std::set<std::string> names;
    const std::regex ident("NELU_(PID|TID)_[A-Z0-9_]+");
    for (const RequestRoute& r : RequestRoutes()) {
        std::string n = catalog::RequestName(r.pid);
        if (n.empty()) continue;
        EXPECT_TRUE(std::regex_match(n, ident)) << n;
        EXPECT_TRUE(names.insert(n).second) << n;
    }
    for (const ResponseRoute& r : ResponseRoutes()) {
        std::string n = catalog::ResponseName(r.tid);
        if (n.empty()) continue;
        EXPECT_TRUE(std::regex_match(n, ident)) << n;
        EXPECT_TRUE(names.insert(n).second) << n;
    }
    std::set<std::string> fields;
    for (const catalog::NamedField& f : catalog::NamedFields())
        EXPECT_TRUE(fields.insert(f.name).second) << f.name;
}

TEST(CatalogHeader, DataRowsAgreeWithTheLibrarysTables) {
    struct Row {
        unsigned record;
        const char* name;
        unsigned offset, width;
        const char* encoding;
        int field;
    };
#define MEMBER_ROW(rec, name, off, w, enc, fid) Row{rec, name, off, w, enc, fid},
    const Row rows[] = {NELU_CATALOG_MEMBERS(MEMBER_ROW)};
#undef MEMBER_ROW
    size_t tableMembers = 0;
    for (const RecordDesc* rec : RecordCatalogue())
        for (const RecordMember& m : rec->members)
            if (m.encoding != MemberEncoding::Spare) ++tableMembers;
    // The login record: flow byte, six text slots, the version; the flow
    // start item: flow and sequence number.
    EXPECT_EQ(std::size(rows), tableMembers + 8 + 2);
    EXPECT_EQ(nelu_catalog_c_member_count(), static_cast<int>(std::size(rows)));
    for (const Row& row : rows) {
        if (row.record == session_frames::kLoginRecordFieldId ||
            row.record == session_frames::kFlowStartFieldId)
            continue;
        const RecordDesc* rec =
            row.record == 0xC3 ? &ftd_records::LoginTag : FindRecord(row.record);
        ASSERT_NE(rec, nullptr) << row.record;
        EXPECT_STREQ(rec->name, row.name);
        bool found = false;
        for (const RecordMember& m : rec->members)
            found =
                found || (m.offset == row.offset && m.width == row.width && m.fieldId == row.field);
        EXPECT_TRUE(found) << row.name << " +" << row.offset;
    }

    std::set<std::pair<unsigned, unsigned>> responseRows;
#define RESPONSE_ROW(tid, rec, trigger)                                    \
    {                                                                      \
        const ResponseRoute* r = FindResponseRoute(tid);                   \
        ASSERT_NE(r, nullptr) << tid;                                      \
        if ((rec) != 0xC3) {                                               \
            const ResponseItem* item = FindResponseItem(*r, rec);          \
            ASSERT_NE(item, nullptr) << tid << " " << (rec);               \
            EXPECT_EQ(item->triggerField, trigger) << tid << " " << (rec); \
        } else {                                                           \
            EXPECT_TRUE(r->loginTags) << tid;                              \
        }                                                                  \
        responseRows.insert({tid, rec});                                   \
    }
    NELU_CATALOG_RESPONSES(RESPONSE_ROW)
#undef RESPONSE_ROW
    size_t items = 0;
    for (const ResponseRoute& r : ResponseRoutes())
        if (r.tid != kTidUndecodedNotice) items += r.items.size() + (r.loginTags ? 1 : 0);
    EXPECT_EQ(responseRows.size(), items);

#define REQUEST_ROW(pid, rec)                                                      \
    if ((pid) == NELU_PID_LOGIN) {                                                 \
        EXPECT_EQ(rec, session_frames::kLoginRecordFieldId);                       \
    } else {                                                                       \
        ASSERT_NE(FindRequestRoute(pid), nullptr) << (pid);                        \
        EXPECT_EQ(FindRequestRoute(pid)->record->fieldId, unsigned{rec}) << (pid); \
    }
    NELU_CATALOG_REQUESTS(REQUEST_ROW)
#undef REQUEST_ROW
}

TEST(CatalogHeader, CProgramsFindMembersAndNames) {
    unsigned offset = 0;
    EXPECT_STREQ(nelu_catalog_c_member(0x3050, 200, &offset), "OrderInsertFieldE_TAG");
    EXPECT_EQ(offset, 98u);
    EXPECT_STREQ(nelu_catalog_c_member(0x0005, 78, &offset), "ErrorField_TAG");
    EXPECT_EQ(offset, 10u);
    EXPECT_STREQ(nelu_catalog_c_member(0x0023, 150, &offset), "login record");
    EXPECT_EQ(offset, 24u);
    EXPECT_EQ(nelu_catalog_c_member(0x3050, 999, &offset), nullptr);
    EXPECT_STREQ(nelu_catalog_c_field_name(221), "NELU_FID_USER_ID");
    EXPECT_EQ(nelu_catalog_c_field_name(200), nullptr);  // price? not known: no name
}

TEST(CatalogText, OnePidShowsTheRequestAndItsAnswerMemberByMember) {
    const std::string text = Squeeze(Print(catalog::Format::Text, 3));
    // Rows read off the order insert record's layout.
    const char* rows[] = {
        "PID 3 (0x0003) NELU_PID_ORDER_INSERT: order insert",
        ("one item 0x3050 OrderInsertFieldE_TAG, 197 bytes; a package in fixed-layout form is "
         "copied whole"),
        " 0 20 text 20 144 string string spaces all spaces: no field",
        " 44 15 text 15 221 NELU_FID_USER_ID string string spaces",
        " 98 12 decimal 12.4 200 double double zero digits",
        // A one-byte character member says so, with a character as the example.
        " 128 1 character 123 char char space one character: set '0', not 0; received as its "
        "code (48 for '0')",
        " 129 8 date 222 datetime datetime spaces",
        " 148 14 spare spaces",
        " 189 8 int64 261 int64 int64 zero",
        "TID 3 (0x0003), received as PID 65539 (0x10003) NELU_TID_ORDER_INSERT",
        "item 0x0005 ErrorField_TAG, 124 bytes",
        " 110 14 datetime 206 datetime datetime spaces",
    };
    for (const char* row : rows) EXPECT_NE(text.find(row), std::string::npos) << row;
    EXPECT_EQ(text.find("TID 5"), std::string::npos);
}

TEST(CatalogText, SelectionByPid) {
    struct Case {
        long pid;
        bool request;
        bool response;
    };
    const Case cases[] = {
        {3, true, true},  {0x10003, false, true}, {0x1001, false, true}, {0x11001, false, true},
        {22, true, true}, {0, true, false},       {4, true, true},       {0x3030, false, true},
    };
    for (const Case& c : cases) {
        std::string text = Print(catalog::Format::Text, c.pid);
        EXPECT_EQ(text.rfind("PID ", 0) == 0, c.request) << c.pid;
        EXPECT_EQ(text.find("TID ") != std::string::npos, c.response) << c.pid;
    }
    for (long none : {6L, 7L, 0x10000L + 6, 0x20003L, 0x10016L + 0x10000}) {
        std::string out;
        EXPECT_FALSE(catalog::Write(out, catalog::Format::Json, none)) << none;
        EXPECT_TRUE(out.empty());
    }
}

TEST(CatalogText, ResponsesListTriggersAndTheFieldsTheCallerSees) {
    struct Case {
        long pid;
        const char* expected;
    };
    const Case cases[] = {
        // Instrument answers: one package per instrument, split at field 98.
        {0x10005,
         "item 0x0007 InstrumentField_TAG, 211 bytes; trigger field 98: a package already "
         "holding it is delivered first"},
        // Not decoded: only what the session stamps on every package.
        {0x11002, "items are not decoded\n fields the caller sees: 6 184 185\n"},
        {0x13016, "item 0x3037 RspCMBInstrumentField_TAG, 162 bytes; trigger field 62"},
        {0x10016, "tag:0xC3 login tag 0xC3, 25 bytes, decoded first"},
        // The tag's fields (7, 10, 11, 12) are the session's: the caller
        // never sees them in the login answer.
        {0x10016,
         "fields the caller sees: 6 33 77 78 79 103 117 120 126 146 150 184 185 205 206 221\n"},
        {0x10017, "delivered to the answer of API_Logout"},
    };
    for (const Case& c : cases) {
        std::string text = Squeeze(Print(catalog::Format::Text, c.pid));
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.pid << "\n" << text;
    }
}

TEST(CatalogJson, MembersAndItemsHaveTheDocumentedShape) {
    const std::string json = Print(catalog::Format::Json, 0x3015);
    const char* expected[] = {
        "\"format\": \"nelu-catalog\"",
        "\"format_version\": 1",
        "{\"pid\": 12309, \"tid\": 12309, \"name\": \"NELU_PID_COMBINATION_INSTRUMENT_QUERY\", "
        "\"role\": \"combination instrument query\", \"sent_by\": \"API_Send\", \"built_by\": "
        "\"mapping\", \"items\": [\"item:0x3015\"], \"fixed_layout\": false, \"raw_fields\": "
        "null, \"answered_by_tid\": 12309}",
        "\"items\": [{\"record\": \"item:0x3037\", \"trigger_field\": 62}, {\"record\": "
        "\"item:0x0005\", \"trigger_field\": null}]",
        "{\"offset\": 10, \"width\": 1, \"encoding\": \"char\", \"decimals\": null, \"field\": 62, "
        "\"field_name\": null, \"dictionary_type\": \"int\", \"set_as\": \"int\", "
        "\"absent_writes\": \"space\", \"note\": \"one character: set '0', not 0; received as its "
        "code (48 for '0')\"}",
        "{\"offset\": 122, \"width\": 12, \"encoding\": \"decimal\", \"decimals\": 4, \"field\": "
        "32,",
    };
    for (const char* e : expected) EXPECT_NE(json.find(e), std::string::npos) << e;
    // Only the records of the selected messages.
    EXPECT_EQ(json.find("item:0x3050"), std::string::npos);
}

TEST(CatalogMarkdown, EveryRecordHasASection) {
    std::string md = Print(catalog::Format::Markdown);
    EXPECT_NE(md.find("| 3 (0x0003) | `NELU_PID_ORDER_INSERT` | order insert | API_Send |"),
              std::string::npos);
    std::erase(md, '`');
    for (const RecordDesc* rec : RecordCatalogue())
        EXPECT_NE(md.find(std::string(rec->name) + ", " + std::to_string(rec->size) + " bytes"),
                  std::string::npos)
            << rec->name;
}

}  // namespace
