// The catalogue against what a caller really gets: a login answer from the
// gateway simulator, with the 0xC3 tag, read through the exports.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "NeluFTDAPI.h"
#include "NeluFTDCatalog.h"
#include "ftd/FtdRecords.h"
#include "support/TempDir.h"
#include "tools/catalog/Catalog.h"
#include "tools/gwsim/GatewaySimulator.h"

namespace {

// The fields the catalogue's text form lists for a received PID.
std::set<int> ListedFields(long pid) {
    std::string text;
    EXPECT_TRUE(catalog::Write(text, catalog::Format::Text, pid));
    const std::string mark = "fields the caller sees:";
    const size_t at = text.find(mark);
    std::set<int> fields;
    if (at == std::string::npos) return fields;
    std::istringstream in(text.substr(at + mark.size(), text.find('\n', at) - at - mark.size()));
    for (int f; in >> f;) fields.insert(f);
    return fields;
}

TEST(CatalogDelivery, TheLoginAnswerCarriesWhatTheCatalogueLists) {
    gwsim::SimConfig cfg;
    cfg.users = {{"trader1", "secret"}};
    cfg.linkKey = "my-link-key";
    cfg.idleHeartbeatMs = 0;
    cfg.login.sendC3 = true;  // the session takes its cipher, heartbeat and window from it
    gwsim::GatewaySimulator sim(cfg);
    ASSERT_EQ(sim.Start(), 0);
    testing_support::TempDir dir;
    ASSERT_EQ(API_Init(dir.path().c_str()), 1);
    ExchangeConnection* conn = API_CreateExchgConnection(1, 1, 0, -1, -1, 1);
    ASSERT_NE(conn, nullptr);
    char text[8];
    ASSERT_EQ(API_Connect(conn, "127.0.0.1", sim.Port(), 3000, text), 0);
    MsgPackage* login = API_AllocPackage();
    API_SetPID(login, NELU_PID_LOGIN);
    API_SFString(login, NELU_FID_USER_ID, "trader1", 7);
    API_SFString(login, NELU_FID_LOGIN_SLOT_150, "secret", 6);
    API_SFString(login, NELU_FID_LINK_KEY, "my-link-key", 11);
    API_SFString(login, NELU_FID_PROTOCOL_VERSION, "3", 1);
    API_SFInt(login, NELU_FID_DATA_FLOW, 0);
    MsgPackage* answer = nullptr;
    ASSERT_EQ(API_Login(conn, login, 5.0, &answer), 0);
    ASSERT_NE(answer, nullptr);

    std::set<int> delivered;
    for (int id = API_FirstField(answer); id >= 0; id = API_NextField(answer)) delivered.insert(id);
    const std::set<int> listed = ListedFields(NELU_RECEIVED_PID(NELU_TID_LOGIN));
    ASSERT_FALSE(listed.empty());
    for (int id : delivered) EXPECT_EQ(listed.count(id), 1u) << "delivered, not listed: " << id;
    // The tag came: a member of it that the catalogue lists would be here.
    for (const RecordMember& m : ftd_records::LoginTag.members) {
        EXPECT_EQ(delivered.count(m.fieldId), 0u) << "the session keeps field " << m.fieldId;
        EXPECT_EQ(listed.count(m.fieldId), 0u) << "listed, never delivered: " << m.fieldId;
    }

    API_FreePackage(login);
    API_FreeExchgConnection(conn);
    API_Stop();
}

}  // namespace
