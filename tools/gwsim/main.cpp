// nelu-gwsim: the gateway simulator as a program. It serves trading programs
// on a local TCP port and sends market data to a local UDP port until it is
// interrupted (Ctrl-C, SIGTERM or SIGHUP).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/gwsim/GatewaySimulator.h"
#include "tools/gwsim/SimSignal.h"

namespace {

using gwsim::FaultPlan;
using gwsim::SimConfig;

// Everything the environment and the command line build up before the simulator exists. main
// creates one, each option writes into it in command-line order, and the finished config is handed
// to the GatewaySimulator. The other fields either carry state from one option to later ones
// (faultUser, exchange, instrumentsGiven) or serve main itself (portFile, accountsGiven, error).
struct Settings {
    SimConfig config;
    // Empty means that no port file is written.
    std::string portFile;
    // An account option was given: without one every user id is accepted.
    bool accountsGiven = false;
    // Why the last option failed, when more can be said than "bad value".
    std::string error;
    // Fault options apply to this user's plan when set, else to the run.
    std::string faultUser;
    // Set by the first --instrument or --instruments. Until then the config holds the default
    // instruments, which that first option must clear; afterwards --instrument appends.
    bool instrumentsGiven = false;
    std::string exchange;  // exchange id of instruments given from now on
};

// Picks the fault plan that an option writes to. It is looked up anew on each call, so the result
// depends on the last --for-user before the option: "--silent --for-user bob --no-login-answer"
// sets silent in the run's plan and noLoginAnswer in bob's.
FaultPlan& Plan(Settings& s) {
    // Indexing the map adds an entry for a user id not seen before. That entry starts from the
    // FaultPlan defaults, not from a copy of the run's plan.
    return s.faultUser.empty() ? s.config.faults : s.config.userFaults[s.faultUser];
}

// Strict decimal parse with inclusive bounds; *out is written only on success. The whole text must
// be the number, so "12x" and "" both fail.
bool ToInt(const char* text, long min, long max, long* out) {
    char* end = nullptr;
    // A number too large for long comes back as LONG_MAX or LONG_MIN, so the range test below
    // refuses it whenever the bounds are narrower than long. That is why errno is not consulted
    // here.
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || v < min || v > max) return false;
    *out = v;
    return true;
}

// The longest line of a users or key file.
constexpr size_t kMaxLine = 511;

// Reads the file's lines (CR LF or LF); false with the reason when it cannot
// be read or a line is longer than kMaxLine.
bool ReadLines(const char* path, std::vector<std::string>* lines, std::string* error) {
    // Binary mode keeps CR bytes as they are in the file; finish() removes them.
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        *error = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return false;
    }
    // Finished lines are already in the vector, so size() + 1 is the number of the line being
    // read, counted from 1. It returns false so that callers can pass the failure on in one
    // statement.
    auto tooLong = [&] {
        *error = std::string(path) + ": line " + std::to_string(lines->size() + 1) +
                 " is longer than " + std::to_string(kMaxLine) + " characters";
        return false;
    };
    // A line ends at LF; a CR before it is not part of the line.
    auto finish = [&](std::string& line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Checked after the CR is gone, so a line of 511 characters passes with either line
        // ending.
        if (line.size() > kMaxLine) return tooLong();
        lines->push_back(line);
        line.clear();
        return true;
    };
    std::string line;
    // Turns false at the first line that is too long. The loop then ends without reading further,
    // and the file is still closed on the single way out.
    bool ok = true;
    for (int ch; ok && (ch = std::fgetc(f)) != EOF;) {
        if (ch == '\n') {
            ok = finish(line);
        } else {
            line.push_back(static_cast<char>(ch));
            // Stops a line without end from filling memory. One character beyond the limit is let
            // through because it may be the CR of a CR LF: 511 characters plus CR make 512 and go
            // on, while the 513th character fails at once.
            if (line.size() > kMaxLine + 1) ok = tooLong();
        }
    }
    // The last line may lack its LF. A file that does end in LF leaves nothing here, so no extra
    // empty line is added.
    if (ok && !line.empty()) ok = finish(line);
    std::fclose(f);
    return ok;
}

// Reads "id:password" lines (blank lines and lines starting with # skipped).
// A file that yields no account is an error: it must never open the
// simulator to every user.
bool ReadUsers(const char* path, std::vector<gwsim::UserAccount>* out, std::string* error) {
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines, error)) return false;
    // Counts the accounts of this file alone. The output vector cannot tell, since it may already
    // hold accounts from --user or an earlier --users-file.
    size_t found = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i];
        // The # counts only in the first column. The blank test comes first and also covers the
        // empty line, so text[0] is then a real character.
        if (text.find_first_not_of(" \t") == std::string::npos || text[0] == '#') continue;
        size_t colon = text.find(':');
        // An empty id is refused, but an empty password is allowed: "alice:" passes and ":secret"
        // does not. The message gives only the line number, so no password is printed.
        if (colon == 0 || colon == std::string::npos) {
            *error = std::string(path) + ": line " + std::to_string(i + 1) + " is not ID:PASSWORD";
            return false;
        }
        // The split is at the first colon, so a password may itself contain colons: "alice:a:b"
        // gives the id "alice" and the password "a:b". Spaces around either part are kept.
        out->push_back({text.substr(0, colon), text.substr(colon + 1)});
        ++found;
    }
    if (found == 0) {
        *error = std::string(path) + " holds no account";
        return false;
    }
    return true;
}

// A key kept in a file: its first line.
bool ReadKey(const char* path, std::string* key, std::string* error) {
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines, error)) return false;
    // Only the first line counts. A file that starts with a blank line is refused even when a key
    // follows on the second line.
    if (lines.empty() || lines[0].empty()) {
        *error = std::string(path) + " holds no key on its first line";
        return false;
    }
    *key = lines[0];
    return true;
}

// Shared by --link-key, --link-key-file and the environment variable, so all three obey the same
// length rule. The key is stored before the check; that does no harm because main exits when this
// returns false. The message gives the length and not the key itself.
bool SetLinkKey(Settings& s, const std::string& key) {
    s.config.linkKey = key;
    if (key.size() >= 8 && key.size() <= 30) return true;
    s.error = "the link key must have 8 to 30 characters, not " + std::to_string(key.size());
    return false;
}

// Shared by --new-key, --new-key-file and the environment variable. Empty input is a failure, so a
// variable that is set to nothing stops the program instead of leaving the default key in force.
bool SetNewKey(Settings& s, const std::string& key) {
    s.config.login.newKey = key;
    if (!key.empty()) return true;
    s.error = "the new key is empty";
    return false;
}

// The UDP port a client takes from its APIConfig.dat.
uint16_t PortFromApiConfig(const char* path) {
    constexpr uint16_t kDefault = 22677;
    FILE* f = std::fopen(path, "rb");
    if (!f) return kDefault;
    // One byte more than is ever read, and all zero, so the text is terminated for strtol whatever
    // the file holds.
    char text[8] = {};
    size_t n = std::fread(text, 1, 7, f);
    std::fclose(f);
    // Reading 7 bytes means that the file has at least 7, and such a file is ignored. "22000" with
    // LF is 6 bytes and gives 22000; the same number with CR LF is 7 bytes and gives the default
    // 22677.
    if (n >= 7) return kDefault;
    // Parsing stops at the first character that is not a digit, so a line end after the number
    // does no harm. Text without a leading number gives 0, which the test below turns into the
    // default.
    long v = std::strtol(text, nullptr, 10);
    uint16_t port = static_cast<uint16_t>(v);
    return port > 30 ? port : kDefault;
}

// One command-line option: its name, the name of its argument (null for a
// switch), its help text and what it does (false = bad argument).
struct Option {
    // Compared as a whole with the command-line word, so neither abbreviations nor the form
    // --name=value are recognised.
    const char* name;
    // Besides naming the argument in the help text, this decides whether main takes the next word
    // of the command line. A switch is given an empty string instead.
    const char* arg;
    const char* help;
    // May set Settings::error to explain a failure. If it leaves that empty, main prints a general
    // "bad value" message with the argument.
    std::function<bool(Settings&, const char*)> apply;
};

// Parses and checks the number first and calls set only with a value inside the bounds. The
// setters rely on this when they cast to a narrower type: a limit of 65535 is what makes the cast
// to uint16_t lossless.
bool IntOption(const char* text, long min, long max, const std::function<void(long)>& set) {
    long v = 0;
    if (!ToInt(text, min, max, &v)) return false;
    set(v);
    return true;
}

// The table that drives both parsing and the help text, so a new option needs only a new entry
// here. The entries capture nothing and work on the Settings passed to them. They run in
// command-line order, so when two options write the same field the later one wins.
const std::vector<Option>& Options() {
    // Built on the first call and kept for the whole run, so the pointer to an entry that main
    // holds while it applies the option stays valid.
    static const std::vector<Option> options = {
        // Network.
        {"--bind", "ADDR", "IPv4 address to listen on (default 127.0.0.1)",
         [](Settings& s, const char* a) {
             s.config.bindAddress = a;
             return true;
         }},
        {"--port", "N", "TCP port to listen on; 0 = an ephemeral port (default 0)",
         [](Settings& s, const char* a) {
             return IntOption(a, 0, 65535,
                              [&](long v) { s.config.port = static_cast<uint16_t>(v); });
         }},
        {"--pcap", "FILE",
         "write the simulator's traffic (every client both ways, and the datagrams) to this "
         "capture file (pcap)",
         [](Settings& s, const char* a) {
             s.config.pcapFile = a;
             return true;
         }},
        {"--pcap-limit", "BYTES",
         "size the capture file may reach; capturing stops there, with a message "
         "(default 268435456 = 256 MB; 0 = no limit)",
         [](Settings& s, const char* a) {
             char* end = nullptr;
             // strtoull reports overflow through errno but does not reset it on success, so an old
             // value would make a good number look bad.
             errno = 0;
             const unsigned long long v = std::strtoull(a, &end, 10);
             // strtoull accepts a minus sign and wraps the result, so "-1" would become the
             // largest possible limit. A leading minus is therefore refused explicitly.
             if (end == a || *end != '\0' || errno != 0 || a[0] == '-') return false;
             s.config.pcapLimit = v;
             return true;
         }},
        {"--port-file", "PATH", "write the TCP port, as decimal text, to this file once listening",
         [](Settings& s, const char* a) {
             s.portFile = a;
             return true;
         }},
        {"--udp-address", "ADDR", "where market-data datagrams go (default 127.0.0.1)",
         [](Settings& s, const char* a) {
             s.config.udpAddress = a;
             return true;
         }},
        {"--udp-port", "N",
         "UDP port of the market-data datagrams; 0 = send none (default 22677, the port a "
         "client uses without APIConfig.dat)",
         [](Settings& s, const char* a) {
             return IntOption(a, 0, 65535,
                              [&](long v) { s.config.udpPort = static_cast<uint16_t>(v); });
         }},
        {"--apiconfig", "PATH",
         "take the UDP port from this APIConfig.dat as a client reads it (22677 when the file "
         "is missing, 7 bytes or longer, or holds no value above 30)",
         [](Settings& s, const char* a) {
             // Writes the same field as --udp-port, so the later of the two counts. The result is
             // never 0: this option cannot switch the datagrams off.
             s.config.udpPort = PortFromApiConfig(a);
             return true;
         }},
        {"--udp-rate", "N", "datagrams per second while a market-data login is active (default 20)",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 100000, [&](long v) {
                 s.config.udpDatagramsPerSecond = static_cast<int>(v);
             });
         }},
        {"--idle-heartbeat-ms", "N",
         "send a heartbeat on a link idle this long; 0 = only answer heartbeats (default 10000)",
         [](Settings& s, const char* a) {
             return IntOption(a, 0, 86400000,
                              [&](long v) { s.config.idleHeartbeatMs = static_cast<int>(v); });
         }},
        // Accounts and login answer.
        {"--link-key", "TEXT",
         "link key the clients negotiate with, 8 to 30 characters (the client's field 2); "
         "shows in the process list: prefer --link-key-file or NELU_GWSIM_LINK_KEY",
         [](Settings& s, const char* a) { return SetLinkKey(s, a); }},
        {"--link-key-file", "PATH", "take the link key from the first line of this file",
         [](Settings& s, const char* a) {
             std::string key;
             // Reading and checking fail with different reasons. Each step leaves its own text in
             // s.error, and the && keeps a failed read from being overwritten by a complaint about
             // an empty key's length.
             return ReadKey(a, &key, &s.error) && SetLinkKey(s, key);
         }},
        {"--user", "ID:PASSWORD",
         "accept this account (repeatable); without any account option every non-empty user "
         "id is accepted",
         [](Settings& s, const char* a) {
             const char* colon = std::strchr(a, ':');
             // Same rule as in a users file: the first colon separates, the id must not be empty
             // and the password may be.
             if (!colon || colon == a) return false;
             s.config.users.push_back({std::string(a, colon), std::string(colon + 1)});
             s.accountsGiven = true;
             return true;
         }},
        {"--users-file", "PATH",
         "accept the accounts of this file, one ID:PASSWORD a line (keeps passwords off the "
         "command line); a file without any account is an error",
         [](Settings& s, const char* a) {
             // Set even before the file is read. A file that fails ends the program, so this never
             // stands without at least one account.
             s.accountsGiven = true;
             return ReadUsers(a, &s.config.users, &s.error);
         }},
        {"--password-field", "FID",
         "login record slot holding the password: 146, 150, 186, 204 or 103 (default 150)",
         [](Settings& s, const char* a) {
             long v = 0;
             // The range only bounds the parse; the list of slots decides. 147, for example, is in
             // range and still refused.
             if (!ToInt(a, 0, 1000, &v) ||
                 (v != 146 && v != 150 && v != 186 && v != 204 && v != 103))
                 return false;
             s.config.passwordField = static_cast<int>(v);
             return true;
         }},
        {"--bad-login-code", "N", "error code of an unknown user or wrong password (default 13)",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 999999,
                              [&](long v) { s.config.badLoginCode = static_cast<int>(v); });
         }},
        {"--c3", nullptr,
         "add the 0xC3 tag to login answers (cipher kind, heartbeat, window, new key)",
         [](Settings& s, const char*) {
             s.config.login.sendC3 = true;
             return true;
         }},
        {"--cipher-kind", "N",
         "cipher kind of the 0xC3 tag: 1 DES, 2 SM4, 0 = as negotiated (default 0)",
         [](Settings& s, const char* a) {
             return IntOption(a, 0, 255,
                              [&](long v) { s.config.login.cipherKind = static_cast<uint8_t>(v); });
         }},
        {"--heartbeat-seconds", "N", "heartbeat time-out given in the 0xC3 tag (default 60)",
         [](Settings& s, const char* a) {
             return IntOption(a, 0, 86400, [&](long v) {
                 s.config.login.heartbeatSeconds = static_cast<int>(v);
             });
         }},
        {"--window", "N", "request window given in the 0xC3 tag (default 3)",
         [](Settings& s, const char* a) {
             return IntOption(a, 0, 65535,
                              [&](long v) { s.config.login.requestWindow = static_cast<int>(v); });
         }},
        {"--new-key", "TEXT",
         "the 16-byte key of the 0xC3 tag (default: a fresh random key); shows in the process "
         "list: prefer --new-key-file or NELU_GWSIM_NEW_KEY",
         [](Settings& s, const char* a) { return SetNewKey(s, a); }},
        {"--new-key-file", "PATH", "take the key of the 0xC3 tag from the first line of this file",
         [](Settings& s, const char* a) {
             std::string key;
             return ReadKey(a, &key, &s.error) && SetNewKey(s, key);
         }},
        {"--no-market-status", nullptr, "leave the market status record out of login answers",
         [](Settings& s, const char*) {
             s.config.login.sendMarketStatus = false;
             return true;
         }},
        {"--answer-flow", "N", "data flow named in login answers (default: the one asked for)",
         [](Settings& s, const char* a) {
             return IntOption(a, 0, 255,
                              [&](long v) { s.config.login.answerFlow = static_cast<int>(v); });
         }},
        {"--trading-day", "YYYYMMDD", "trading day of the login answer (default 20260102)",
         [](Settings& s, const char* a) {
             s.config.login.tradingDay = a;
             // Only the length is tested: "20260102" passes, while "2026-01-02" has 10 characters
             // and fails.
             return s.config.login.tradingDay.size() == 8;
         }},
        // Market.
        {"--instrument", "ID[:PRICE]",
         "an instrument of the market (repeatable; replaces the four default instruments)",
         [](Settings& s, const char* a) {
             // Only the first instrument option removes the defaults. After "--instruments 3" an
             // "--instrument ABC" is therefore added as the fourth entry, with index 4.
             if (!s.instrumentsGiven) s.config.instruments.clear();
             s.instrumentsGiven = true;
             gwsim::Instrument ins;
             const char* colon = std::strchr(a, ':');
             ins.instrumentId = colon ? std::string(a, colon) : std::string(a);
             if (ins.instrumentId.empty() || ins.instrumentId.size() > 20) return false;
             // Without a colon the default price of Instrument stays. "ABC:" and "ABC:x" parse as
             // 0 and are caught by the test at the end.
             if (colon) ins.lastPrice = std::strtod(colon + 1, nullptr);
             ins.name = ins.instrumentId;
             if (!s.exchange.empty()) ins.exchangeId = s.exchange;
             // Indexes start at 1 and follow the order in the list, so this must be worked out
             // before the push.
             ins.index = static_cast<int>(s.config.instruments.size()) + 1;
             s.config.instruments.push_back(ins);
             return ins.lastPrice > 0;
         }},
        {"--exchange", "ID",
         "exchange id (field 117) of the instruments given so far and by default (default SIMEX)",
         [](Settings& s, const char* a) {
             if (std::strlen(a) == 0 || std::strlen(a) > 10) return false;
             // Changes the instruments already in the list, which are the defaults if none was
             // given yet. The id is also remembered for instruments added later, so the order of
             // --exchange and --instrument matters only when --exchange is repeated.
             for (gwsim::Instrument& ins : s.config.instruments) ins.exchangeId = a;
             s.exchange = a;
             return true;
         }},
        {"--instruments", "N", "a market of N generated instruments (SIM0001, SIM0002, ...)",
         [](Settings& s, const char* a) {
             long n = 0;
             if (!ToInt(a, 1, 10000, &n)) return false;
             // Replaces everything given before, including single instruments from --instrument,
             // while --instrument after this option adds to the generated ones.
             s.config.instruments.clear();
             s.instrumentsGiven = true;
             for (long i = 1; i <= n; ++i) {
                 gwsim::Instrument ins;
                 char id[16];
                 // Four digits are a minimum width, not a limit: 1 gives SIM0001 and 10000 gives
                 // SIM10000, which still fits the buffer.
                 std::snprintf(id, sizeof id, "SIM%04ld", i);
                 ins.instrumentId = ins.name = id;
                 if (!s.exchange.empty()) ins.exchangeId = s.exchange;
                 ins.index = static_cast<int>(i);
                 // Gives each instrument its own positive price: SIM0001 starts at 101, SIM0250 at
                 // 350.
                 ins.lastPrice = 100.0 + static_cast<double>(i);
                 s.config.instruments.push_back(ins);
             }
             return true;
         }},
        {"--no-fill", nullptr, "acknowledge orders but never fill them (no trade notices)",
         [](Settings& s, const char*) {
             s.config.fillOrders = false;
             return true;
         }},
        // Sequenced flows.
        {"--flow", "K:RATE",
         "publish a synthetic sequenced feed on data flow K (1-6) at RATE packages a second "
         "(repeatable)",
         [](Settings& s, const char* a) {
             const char* colon = std::strchr(a, ':');
             if (!colon) return false;
             long k = 0, rate = 0;
             // ToInt wants the number to end where the string ends, so the part before the colon
             // is copied out first. "3:500" gives flow 3 at 500 packages a second; a rate of 0 is
             // accepted, a flow of 0 or 7 is not.
             if (!ToInt(std::string(a, colon).c_str(), 1, 6, &k) ||
                 !ToInt(colon + 1, 0, 10000000, &rate))
                 return false;
             s.config.flowFeeds.push_back({static_cast<int>(k), static_cast<int>(rate)});
             return true;
         }},
        {"--notice-flow", "K",
         "publish every account's order-status and trade notices, numbered per account, on "
         "data flow K (1-6)",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 6, [&](long v) { s.config.noticeFlow = static_cast<int>(v); });
         }},
        {"--journal", "FILE", "keep the journal of every sequenced flow in FILE across restarts",
         [](Settings& s, const char* a) {
             s.config.journalFile = a;
             return !s.config.journalFile.empty();
         }},
        {"--journal-limit", "N",
         "packages kept per flow for logins that start at an older number (default 100000)",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 100000000,
                              [&](long v) { s.config.journalLimit = static_cast<size_t>(v); });
         }},
        {"--start-too-old-code", "N",
         "error code of a login whose start is older than the journal (default 31)",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 999999,
                              [&](long v) { s.config.startTooOldCode = static_cast<int>(v); });
         }},
        // Fault modes.
        {"--for-user", "ID",
         "apply the fault options that follow to this user id only (until the next --for-user)",
         [](Settings& s, const char* a) {
             s.faultUser = a;
             // Called only for its side effect: it creates the user's plan at once, so the id has
             // one even when no fault option follows.
             Plan(s);
             // An empty id would mean the run's plan again, so it is refused. Options for the
             // whole run must therefore stand before the first --for-user.
             return !s.faultUser.empty();
         }},
        {"--refuse-negotiation", "TEXT", "refuse link negotiation with this text",
         [](Settings& s, const char* a) {
             Plan(s).refuseNegotiation = true;
             Plan(s).refuseNegotiationText = a;
             return true;
         }},
        {"--no-negotiation-answer", nullptr,
         "never answer a link negotiation (the client times out)",
         [](Settings& s, const char*) {
             Plan(s).noNegotiationAnswer = true;
             return true;
         }},
        {"--unknown-negotiation-tag", nullptr,
         "answer link negotiation with a tag of no known type (the link key stays in use)",
         [](Settings& s, const char*) {
             Plan(s).unknownNegotiationTag = true;
             return true;
         }},
        {"--refuse-logout", "CODE", "refuse every logout with this error code",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 999999,
                              [&](long v) { Plan(s).refuseLogoutCode = static_cast<int>(v); });
         }},
        {"--refuse-login", "CODE", "refuse every login with this error code",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 999999,
                              [&](long v) { Plan(s).refuseLoginCode = static_cast<int>(v); });
         }},
        {"--refuse-login-text", "TEXT", "error text of refused logins (default \"login refused\")",
         [](Settings& s, const char* a) {
             Plan(s).refuseLoginText = a;
             return true;
         }},
        {"--no-login-answer", nullptr, "never answer a login (the client times out)",
         [](Settings& s, const char*) {
             Plan(s).noLoginAnswer = true;
             return true;
         }},
        {"--no-logout-answer", nullptr, "never answer a logout (the client times out)",
         [](Settings& s, const char*) {
             Plan(s).noLogoutAnswer = true;
             return true;
         }},
        {"--silent", nullptr, "answer nothing and send no heartbeats",
         [](Settings& s, const char*) {
             Plan(s).silent = true;
             return true;
         }},
        {"--close-after-frames", "N", "close a link right after its N-th received frame",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 1000000000,
                              [&](long v) { Plan(s).closeAfterFrames = static_cast<int>(v); });
         }},
        {"--close-mid-frame", nullptr,
         "write half of the first answer after login, then close the link",
         [](Settings& s, const char*) {
             Plan(s).closeMidFrame = true;
             return true;
         }},
        {"--malformed-after-login", nullptr, "send a malformed frame right after the login answer",
         [](Settings& s, const char*) {
             Plan(s).malformedAfterLogin = true;
             return true;
         }},
        {"--unknown-tid-after-login", "TID",
         "send a notice of this unknown TID right after the login answer",
         [](Settings& s, const char* a) {
             return IntOption(a, 0, 0x7FFFFFFF, [&](long v) {
                 // A flag of its own marks the fault as requested, because 0 is an accepted TID
                 // and could not stand for "off".
                 Plan(s).unknownTidAfterLogin = true;
                 Plan(s).unknownTid = static_cast<uint32_t>(v);
             });
         }},
        {"--pieces", "N", "deliver every byte written in pieces of N bytes",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 65536,
                              [&](long v) { Plan(s).pieceSize = static_cast<size_t>(v); });
         }},
        {"--piece-gap-us", "N", "pause between two pieces in microseconds (default 200)",
         [](Settings& s, const char* a) {
             return IntOption(a, 0, 10000000,
                              [&](long v) { Plan(s).pieceGapUs = static_cast<int>(v); });
         }},
        {"--hold-query-answers", nullptr,
         "never answer the queries counted against the request window (shows the window filling)",
         [](Settings& s, const char*) {
             Plan(s).holdCountedAnswers = true;
             return true;
         }},
        {"--stop-reading-after-login", nullptr,
         "stop reading a link after its login answer (back-pressure on the client)",
         [](Settings& s, const char*) {
             Plan(s).stopReadingAfterLogin = true;
             return true;
         }},
        {"--reject-orders", "CODE",
         "refuse every order with this error code (an answer with the error, no notices)",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 999999,
                              [&](long v) { Plan(s).rejectOrdersCode = static_cast<int>(v); });
         }},
        {"--reject-orders-text", "TEXT",
         "error text of refused orders (default \"order rejected\")",
         [](Settings& s, const char* a) {
             Plan(s).rejectOrdersText = a;
             return true;
         }},
        {"--ack-delay-us", "N", "answer each order, with its notices, N microseconds after it came",
         [](Settings& s, const char* a) {
             return IntOption(a, 0, 60000000,
                              [&](long v) { Plan(s).ackDelayUs = static_cast<int>(v); });
         }},
        {"--drop-acks", "EVERY_N",
         "send no answer to every N-th order of a link (its notices still go out)",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 1000000000,
                              [&](long v) { Plan(s).dropAcksEvery = static_cast<int>(v); });
         }},
        {"--partial-fills", "LOTS",
         "fill orders in pieces of at most LOTS lots, a status and a trade notice for each",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 1000000000,
                              [&](long v) { Plan(s).partialFillLots = static_cast<int>(v); });
         }},
        {"--cut-after-flow-packages", "N",
         "cut a link logged in on a sequenced flow after N flow packages since its login",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 1000000000,
                              [&](long v) { Plan(s).cutAfterFlowPackages = static_cast<int>(v); });
         }},
        {"--cut-every-ms", "T", "cut a link logged in on a sequenced flow T ms after its login",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 1000000000,
                              [&](long v) { Plan(s).cutEveryMs = static_cast<int>(v); });
         }},
        {"--cut-by-reset", nullptr, "make those cuts resets (RST) instead of closes (FIN)",
         [](Settings& s, const char*) {
             Plan(s).cutByReset = true;
             return true;
         }},
        {"--silent-after-flow-packages", "N",
         "fall silent (no packages, answers or heartbeats; the link stays open) after N flow "
         "packages since the login",
         [](Settings& s, const char* a) {
             return IntOption(a, 1, 1000000000, [&](long v) {
                 Plan(s).silentAfterFlowPackages = static_cast<int>(v);
             });
         }},
        {"--quiet", nullptr, "do not print client events",
         [](Settings& s, const char*) {
             s.config.verbose = false;
             return true;
         }},
    };
    return options;
}

void PrintHelp() {
    std::printf(
        "Usage: nelu-gwsim [options]\n"
        "A local exchange gateway for trading programs built on NeluFTDAPI: link negotiation,\n"
        "login and logout, heartbeats, answers to every request of the message table, order\n"
        "status and trade notices, instrument index records and UDP market data. It prints\n"
        "its TCP port and UDP target, then runs until interrupted (Ctrl-C, SIGTERM, SIGHUP).\n"
        "It listens on 127.0.0.1 and sends to 127.0.0.1 unless told otherwise.\n\n"
        "Options:\n");
    // Prints the options in table order, so the order of the entries is also the layout of the
    // help text.
    for (const Option& o : Options()) {
        std::string left = std::string(o.name) + (o.arg ? std::string(" ") + o.arg : "");
        // The left column is padded to 28 characters but never cut. A longer entry such as
        // "--silent-after-flow-packages N", with 30, only pushes its help text to the right.
        std::printf("  %-28s %s\n", left.c_str(), o.help);
    }
    // --help is not in the table because main handles it before the lookup, so it is listed by
    // hand.
    std::printf("  %-28s %s\n", "--help", "print this text and exit");
    std::printf(
        "\nA market-data login is a login on flow 2 with protocol version 11 (or 2 or 3, which\n"
        "reach the wire as the same value); datagrams go out while one is active.\n"
        "Keys may also come from the environment: NELU_GWSIM_LINK_KEY and NELU_GWSIM_NEW_KEY\n"
        "(an option given on the command line wins).\n"
        "A login on a sequenced flow asks for its first number in the flow start item and gets\n"
        "that number to the newest, then live traffic; a start older than the journal is refused\n"
        "with --start-too-old-code. Restart the simulator with the same --journal to go on.\n");
}

}  // namespace

// Runs in a fixed order: defaults, environment keys, command line, start, announcement, then
// waiting for a signal. Exit code 2 stands for a bad option or key variable, 1 for a simulator
// that could not start and 0 for help or a normal stop.
int main(int argc, char** argv) {
    Settings s;
    // Set before any option runs, so that --quiet and the UDP options can replace these values.
    s.config.verbose = true;
    s.config.udpPort = 22677;
    // A long run keeps only the latest frames of each client, and the
    // records of a few closed clients.
    s.config.recordLimit = 1000;
    // 256 shifted left by 10 is 262144 bytes.
    s.config.recordByteLimit = 256u << 10;
    s.config.closedClientLimit = 16;
    // Keys from the environment; the command line may replace them.
    const struct {
        const char* name;
        bool (*set)(Settings&, const std::string&);
    } kKeyVariables[] = {{"NELU_GWSIM_LINK_KEY", SetLinkKey}, {"NELU_GWSIM_NEW_KEY", SetNewKey}};
    for (const auto& v : kKeyVariables) {
        const char* value = std::getenv(v.name);
        // An unset variable is skipped, but one that is set must hold a valid key. A bad value
        // ends the program here, before the command line is looked at, even if an option there
        // would have replaced it.
        if (value && !v.set(s, value)) {
            std::fprintf(stderr, "nelu-gwsim: %s: %s\n", v.name, s.error.c_str());
            return 2;
        }
    }
    for (int i = 1; i < argc; ++i) {
        // Checked word by word as the loop reaches it: a bad option further left is reported
        // first, and a --help that stands where an option expects its argument is taken as that
        // argument.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp();
            return 0;
        }
        const Option* found = nullptr;
        for (const Option& o : Options())
            if (std::strcmp(argv[i], o.name) == 0) found = &o;
        if (!found) {
            std::fprintf(stderr, "nelu-gwsim: unknown option %s (see --help)\n", argv[i]);
            return 2;
        }
        // What a switch receives. Its apply function ignores it, and a null pointer never reaches
        // the table.
        const char* arg = "";
        if (found->arg) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "nelu-gwsim: %s needs %s\n", found->name, found->arg);
                return 2;
            }
            // Takes the next word whatever it looks like and steps past it. In "--port --quiet"
            // the word "--quiet" is the port, which then fails as a bad value.
            arg = argv[++i];
        }
        // Cleared for each option so that the reason printed below can come only from the one
        // being applied.
        s.error.clear();
        if (!found->apply(s, arg)) {
            if (!s.error.empty())
                std::fprintf(stderr, "nelu-gwsim: %s: %s\n", found->name, s.error.c_str());
            else
                std::fprintf(stderr, "nelu-gwsim: bad value for %s: %s\n", found->name, arg);
            return 2;
        }
    }

    // Comes before the simulator is built and started. A thread inherits the signal mask of the
    // one that creates it, so threads started later have the signals blocked too, and a signal
    // that arrives during start-up stays pending until the wait at the end.
    gwsim::sig::BlockTerminationSignals();
    gwsim::GatewaySimulator sim(s.config);
    if (sim.Start() != 0) {
        std::fprintf(stderr, "nelu-gwsim: %s\n", sim.StartError().c_str());
        return 1;
    }
    // The port comes from the simulator and not from the config, where 0 only asks for an
    // ephemeral port.
    std::printf("nelu-gwsim: TCP port %u on %s\n", sim.Port(), s.config.bindAddress.c_str());
    if (!s.accountsGiven)
        std::printf(
            "nelu-gwsim: no account given: every user id is accepted, with any "
            "password\n");
    if (s.config.udpPort != 0)
        std::printf("nelu-gwsim: UDP target %s:%u\n", s.config.udpAddress.c_str(),
                    s.config.udpPort);
    else
        std::printf("nelu-gwsim: UDP target none\n");
    // When stdout is a pipe or a file it is buffered in full. Without the flush, a program waiting
    // to read the port from this output could see nothing until the simulator ends.
    std::fflush(stdout);
    // Done only after Start has succeeded, since an ephemeral port is not known earlier. A failure
    // here is reported, but the simulator keeps running.
    if (!s.portFile.empty()) {
        // Written aside and renamed, so that a reader never sees half a number.
        std::string tmp = s.portFile + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        bool ok = f && std::fprintf(f, "%u\n", sim.Port()) > 0;
        // The close can fail too, because buffered text may reach the disk only then. fclose
        // stands to the left of && so that the file is closed even when the write has already
        // failed.
        if (f) ok = std::fclose(f) == 0 && ok;
        // The temporary file lies in the same directory as the target, so the rename stays within
        // one file system and replaces an existing port file in one step.
        if (!ok || std::rename(tmp.c_str(), s.portFile.c_str()) != 0)
            std::fprintf(stderr, "nelu-gwsim: cannot write %s\n", s.portFile.c_str());
    }
    // Blocks here for the rest of the run; the simulator is stopped from this thread afterwards,
    // in ordinary code and not inside a signal handler.
    int sig = gwsim::sig::WaitForTerminationSignal();
    sim.Stop();
    std::printf("nelu-gwsim: stopped by signal %d\n", sig);
    return 0;
}
