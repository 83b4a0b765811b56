// nelu-decode: reads a capture file and prints the packages that went over
// the FTD links in it, as the package trace writes them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "frame/PlatformClock.h"
#include "tools/decode/CaptureDecoder.h"

namespace {

// Goes to standard output when help was asked for and to standard error when the capture path is
// absent, so the usage text does not mix with decoded output.
void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: nelu-decode [options] CAPTURE\n"
                 "Decodes the FTD links and market-data datagrams of a pcap or pcapng file.\n"
                 "  --link-key KEY        the link key of enciphered links\n"
                 "  --link-keys FILE      link keys by user id, one 'USER KEY' a line\n"
                 "  --json                JSON lines instead of text\n"
                 "  --frames              a line for every frame of both directions\n"
                 "  --conn N              only connection N (repeatable)\n"
                 "  --pid P               only lines of PID P (repeatable; 0x.. allowed):\n"
                 "                        its packages, the frames they came from, its\n"
                 "                        count in the summary; no notes\n"
                 "  --tid T               only frames of TID T and packages of PID 0x10000+T\n"
                 "  --from TIME, --to TIME  time window: seconds since 1970 or\n"
                 "                        YYYY-MM-DDTHH:MM:SS[.ffffff][Z] (UTC)\n"
                 "  --port N              only TCP connections to the gateway port N\n"
                 "  --udp-port N          only datagrams to UDP port N\n"
                 "  --max-connections N   TCP connections decoded at once at most; beyond\n"
                 "                        it the one seen least recently is let go of, with\n"
                 "                        a note (default 1024, 0 = no bound)\n"
                 "  --summary             print only the summary\n"
                 "Packages and notes go to standard output, the summary to standard error.\n"
                 "Secret fields (keys, password) are masked. Exit status: 0 read to the end,\n"
                 "1 capture damaged (decoded as far as it goes), 2 cannot be read.\n");
}

// Base 0 lets the prefix choose the radix: 0x10 reads as 16 and 010 as 8. The whole string must be
// a number, so 12x fails, and so does an empty string. On failure *out keeps its old value.
bool ToLong(const char* s, long min, long max, long* out) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 0);
    if (end == s || *end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

// Tries the whole string as a plain number first. A calendar time falls through to the second
// form, because strtod stops at the first dash of 2026-01-02T09:30:15.5Z and leaves text behind.
bool ToTime(const char* s, double* out) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end != s && *end == '\0') {
        *out = v;
        return true;
    }
    std::tm tm{};
    double sec = 0;
    int used = 0;
    // %n stores how many characters were read but does not count in the result, so a full match
    // returns 6, and only then has used been set.
    if (std::sscanf(s, "%d-%d-%dT%d:%d:%lf%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &sec, &used) != 6)
        return false;
    if (s[used] != '\0' && std::strcmp(s + used, "Z") != 0) return false;
    // The tm structure counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // Seconds stay out of the calendar conversion because sec carries the fraction: 09:30:15.5
    // becomes the whole seconds at 09:30:00 plus 15.5.
    tm.tm_sec = 0;
    const int64_t base = platform::UtcCalendarToSeconds(&tm);
    if (base < 0) return false;
    *out = static_cast<double>(base) + sec;
    return true;
}

// Splits each line at its first space, tab or colon and keeps the rest as the key unchanged, so a
// second space after the user id becomes part of the key. A later line for the same user replaces
// the earlier one. A line without a separator fails the whole read.
bool ReadKeys(const char* path, nelu_decode::Options& o) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        // In a file with CRLF line ends getline can leave the carriage return, which would
        // otherwise become the key's last character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find_first_of(" \t:");
        if (space == std::string::npos) return false;
        o.userKeys[line.substr(0, space)] = line.substr(space + 1);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    nelu_decode::Options o;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference and moves it onto the value, so the loop does not take that
        // value for an option or a path. A value may therefore begin with a dash.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "nelu-decode: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        long v = 0;
        // Branches that convert a value only record the outcome here; the one check after the
        // chain reports it.
        bool ok = true;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--link-key") {
            o.linkKey = next();
        } else if (a == "--link-keys") {
            ok = ReadKeys(next(), o);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--frames") {
            o.frames = true;
        } else if (a == "--summary") {
            o.summaryOnly = true;
        } else if (a == "--conn") {
            ok = ToLong(next(), 0, 1 << 30, &v);
            // After a failed conversion v is still 0 and gets inserted, but the check below ends
            // the run before the options are used. The upper bound of 1 << 30 keeps the cast to
            // int lossless.
            o.connections.insert(static_cast<int>(v));
        } else if (a == "--pid") {
            ok = ToLong(next(), 0, 0xFFFFF, &v);
            o.pids.insert(v);
        } else if (a == "--tid") {
            ok = ToLong(next(), 0, 0xFFFFFFFFL, &v);
            o.tids.insert(v);
        } else if (a == "--from") {
            ok = ToTime(next(), &o.from);
        } else if (a == "--to") {
            ok = ToTime(next(), &o.to);
        } else if (a == "--port") {
            ok = ToLong(next(), 1, 65535, &v);
            o.gatewayPort = static_cast<int>(v);
        } else if (a == "--udp-port") {
            ok = ToLong(next(), 1, 65535, &v);
            o.udpPort = static_cast<int>(v);
        } else if (a == "--max-connections") {
            ok = ToLong(next(), 0, 100000000, &v);
            o.maxConnections = static_cast<size_t>(v);
        } else if (!a.empty() && a[0] == '-') {
            // Must stay behind the known options in the chain, since it takes whatever else starts
            // with a dash, a lone dash included.
            std::fprintf(stderr, "nelu-decode: unknown option %s (see --help)\n", a.c_str());
            return 2;
        } else if (path.empty()) {
            path = a;
        } else {
            std::fprintf(stderr, "nelu-decode: one capture file at a time\n");
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "nelu-decode: bad value for %s\n", a.c_str());
            return 2;
        }
    }
    if (path.empty()) {
        Usage(stderr);
        return 2;
    }
    return nelu_decode::DecodeCapture(path, o, std::cout, std::cerr);
}
