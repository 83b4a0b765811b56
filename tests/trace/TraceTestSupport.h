#pragma once

// Pieces shared by the tests of the package trace and the capture decoder:
// the kinds of link a session runs over, the package line as the trace
// writes it, and the search for secrets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/MsgPackage.h"
#include "package/PackageTrace.h"
#include "reliability/ReliabilitySupport.h"

namespace trace_test {

struct LinkKind {
    const char* name;
    int encrypt;
    int compress;
    int version;  // 2 negotiates DES, 3 SM4
};
inline constexpr LinkKind kLinkKinds[] = {
    {"plain", 0, 0, 3},
    {"LZO", 0, 1, 3},
    {"SM4+LZO", 1, 1, 3},
    {"DES", 1, 0, 2},
};

inline constexpr char kLoginKey[] = "LoginKey-16bytes";

inline void AppendTo(void* ctx, const char* data, size_t length) {
    static_cast<std::string*>(ctx)->append(data, length);
}

// The package as one text line of the trace, without its final newline.
inline std::string TextLine(const MsgPackage& pkg, int conn) {
    std::string out;
    char buffer[4096];
    package_trace::LineBuffer line(buffer, sizeof buffer, AppendTo, &out);
    package_trace::LineHead head;
    head.conn = conn;
    head.dir = package_trace::Direction::In;
    package_trace::FormatPackage(line, head, pkg, package_trace::Format::Text);
    line.Flush();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A text line after its time stamp.
inline std::string WithoutTime(const std::string& line) {
    const size_t space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

// The PID of a text line ("" when it has none).
inline std::string PidOf(const std::string& line) {
    const size_t at = line.find(" pid=");
    if (at == std::string::npos) return "";
    const size_t end = line.find(' ', at + 5);
    return line.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

inline std::string Hex(const std::string& bytes, bool upper) {
    static const char* kDigits[] = {"0123456789abcdef", "0123456789ABCDEF"};
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(kDigits[upper][b >> 4]);
        out.push_back(kDigits[upper][b & 15]);
    }
    return out;
}

// The link key, the password and the login answer's key, as bytes and as
// hex text, must not be in `text`.
inline void ExpectNoSecret(const std::string& where, const std::string& text) {
    for (const std::string& secret :
         {std::string(reliability::kLinkKey), std::string(reliability::kPassword),
          std::string(kLoginKey)}) {
        for (const std::string& form : {secret, Hex(secret, false), Hex(secret, true)})
            EXPECT_EQ(text.find(form), std::string::npos) << secret << " found in " << where;
    }
}

// The login record's slots a gateway may read the password from, and a
// secret of each slot's own that fits its width (8, 40, 20, 3, 20).
inline constexpr int kPasswordSlots[] = {146, 150, 186, 204, 103};
inline std::string SlotSecret(int slot) {
    switch (slot) {
        case 146:
            return "PW146sec";
        case 204:
            return "Z9q";
        default:
            return "PW-SECRET-" + std::to_string(slot);
    }
}
// Logs in as kUser with every password slot holding its SlotSecret, the
// link key and the negotiation texts; the login's result.
int LoginWithEverySlot(ExchangeConnection* conn);

// One session through the simulator, which captures it into `file`: login,
// an order with its answer, status and trade, a deposit query, logout.
// Returns the packages the receive callback saw, as the trace writes them
// (without time and connection number), and the simulator's port.
std::vector<std::string> CapturedSession(const LinkKind& kind, const std::string& file,
                                         uint16_t* gatewayPort);

}  // namespace trace_test
