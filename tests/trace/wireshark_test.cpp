// The Wireshark dissector in tshark, on a plain capture of a session: the
// FTD frame headers, the FTDC headers and the members of the order as the
// client sent it; nothing secret in the members shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "trace/TraceTestSupport.h"

namespace {

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
    return parts;
}

TEST(WiresharkDissector, FrameHeadersAndTheOrdersMembersInTshark) {
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/plain.pcap";
    uint16_t port = 0;
    trace_test::CapturedSession(trace_test::kLinkKinds[0], file, &port);

    // One line per FTD frame: type, content length, TID, chain, sequence,
    // and the values of its members.
    const std::string command = std::string(NELU_TSHARK) + " -n -r " + file +
                                " -X lua_script:" + NELU_DISSECTOR +
                                " -o nelu_ftd.tcp_port:" + std::to_string(port) +
                                " -Y nelu_ftd -T fields -E occurrence=a -E aggregator=^"
                                " -e tcp.dstport -e nelu_ftd.type -e nelu_ftd.content_len"
                                " -e nelu_ftd.tid -e nelu_ftd.chain -e nelu_ftd.seq_no"
                                " -e nelu_ftd.member.field -e nelu_ftd.member.value 2>&1";
    const std::string out = RunCommand(command);
    ASSERT_NE(out.find('\t'), std::string::npos) << out;

    bool sawLogin = false, sawOrder = false, sawAnswer = false;
    for (const std::string& line : Split(out, '\n')) {
        const std::vector<std::string> col = Split(line, '\t');
        if (col.size() < 6) continue;
        const bool toGateway = col[0] == std::to_string(port);
        const std::vector<std::string> tids = Split(col[3], '^');
        for (size_t i = 0; i < tids.size(); ++i) {
            const std::string& tid = tids[i];
            if (toGateway && tid == "22") {
                sawLogin = true;
                // The login record: user id shown, password slot masked.
                EXPECT_NE(col[7].find("\"trader01\""), std::string::npos) << line;
                EXPECT_EQ(col[7].find(reliability::kPassword), std::string::npos) << line;
                EXPECT_NE(col[7].find("***"), std::string::npos) << line;
            }
            if (toGateway && tid == "3") {
                sawOrder = true;
                EXPECT_EQ(Split(col[1], '^')[i], "0x01") << line;
                EXPECT_EQ(Split(col[4], '^')[i], "S") << line;
                // OrderInsertFieldE_TAG as the client wrote it: reference
                // (144), instrument (98), user (221), direction (74), price
                // (200, 12.4) and volume (228).
                const std::vector<std::string> fields = Split(col[6], '^');
                const std::vector<std::string> values = Split(col[7], '^');
                ASSERT_EQ(fields.size(), values.size());
                auto value = [&](const std::string& id) {
                    for (size_t k = 0; k < fields.size(); ++k)
                        if (fields[k] == id) return values[k];
                    return std::string("(absent)");
                };
                EXPECT_EQ(value("144"), "\"captured-order\"");
                EXPECT_EQ(value("98"), "\"IF2601\"");
                EXPECT_EQ(value("221"), "\"trader01\"");
                EXPECT_EQ(value("74"), "'0'");
                EXPECT_EQ(value("200"), "3900.0000");
                EXPECT_EQ(value("228"), "1");
            }
            if (!toGateway && tid == "3") sawAnswer = true;
        }
    }
    EXPECT_TRUE(sawLogin) << out;
    EXPECT_TRUE(sawOrder) << out;
    EXPECT_TRUE(sawAnswer) << out;
}

// The password in another login slot (186 here) is masked as the one in
// 150 is, with every other slot of the login record; the login answer's
// gateway name in its field 150 shows.
TEST(WiresharkDissector, LoginSlotsMaskedByRole) {
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/slots.pcap";
    uint16_t port = 0;
    {
        gwsim::SimConfig cfg = reliability::BaseConfig();
        cfg.pcapFile = file;
        cfg.passwordField = 186;
        cfg.users = {{reliability::kUser, trace_test::SlotSecret(186)}};
        gwsim::GatewaySimulator sim(cfg);
        ASSERT_EQ(sim.Start(), 0);
        port = sim.Port();
        reliability::Client c;
        ASSERT_EQ(c.Connect(sim.Port()), 0);
        ASSERT_EQ(trace_test::LoginWithEverySlot(c.conn), 0);
        sim.Stop();
    }
    const std::string out = RunCommand(
        std::string(NELU_TSHARK) + " -n -r " + file + " -X lua_script:" + NELU_DISSECTOR +
        " -o nelu_ftd.tcp_port:" + std::to_string(port) +
        " -Y nelu_ftd -T fields -E occurrence=a -E aggregator=^"
        " -e tcp.dstport -e nelu_ftd.tid -e nelu_ftd.member.value 2>&1");
    bool sawRequest = false, sawAnswer = false;
    for (const std::string& line : Split(out, '\n')) {
        const std::vector<std::string> col = Split(line, '\t');
        if (col.size() < 3 || col[1] != "22") continue;
        if (col[0] == std::to_string(port)) {
            sawRequest = true;
            EXPECT_NE(col[2].find("\"trader01\""), std::string::npos) << line;
            for (int slot : trace_test::kPasswordSlots)
                EXPECT_EQ(col[2].find(trace_test::SlotSecret(slot)), std::string::npos) << line;
        } else {
            sawAnswer = true;
            EXPECT_NE(col[2].find("\"NeluFTD gateway simulator\""), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(sawRequest) << out;
    EXPECT_TRUE(sawAnswer) << out;
}

TEST(WiresharkDissector, TablesAreTheGeneratorsOutput) {
    // tools/wireshark/nelu_ftd_tables.lua is generated from the library's
    // tables; a change to them without `ninja wireshark-update` fails here.
    const std::string dissector = NELU_DISSECTOR;
    const std::string tables = dissector.substr(0, dissector.rfind('/')) + "/nelu_ftd_tables.lua";
    const std::string generated = RunCommand(std::string(NELU_TABLES_GENERATOR));
    EXPECT_FALSE(generated.empty());
    EXPECT_EQ(generated, testing_support::ReadFile(tables))
        << "run `ninja wireshark-update` and commit the file";
}

}  // namespace
