#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace nelu_decode {

struct Options {
    // The link key of every user, and keys by user id (a file of keys).
    std::string linkKey;
    std::map<std::string, std::string> userKeys;
    bool json = false;
    // Frame lines for both directions (heartbeats, requests, index records).
    bool frames = false;
    // Only the summary (on the output instead of the error stream).
    bool summaryOnly = false;
    std::set<int> connections;  // empty = all
    std::set<long> pids;        // packages of these PIDs only
    std::set<long> tids;        // frames of these TIDs, packages of PID 0x10000 + TID
    double from = -1, to = -1;  // seconds since 1970 (UTC); -1 = open
    int gatewayPort = 0;        // 0 = every TCP connection
    int udpPort = 0;            // 0 = every UDP datagram shaped like market data
    // TCP connections decoded at once at most; a new one beyond it lets go
    // of the one seen least recently (with a note). 0 = no bound.
    size_t maxConnections = 1024;
};

// Decodes one capture file (pcap or pcapng): every TCP connection is put
// back together in both directions and cut into FTD frames; the frames are
// read with the library's frame reader and business mapping into the
// packages the client's receive callback gets, enciphered links are followed
// through their negotiation and login answer when the link key is known,
// and market-data datagrams are decoded by the library's quote decoders.
// Packages go to `out` as the package trace writes them; notes (gaps,
// damage, frames that cannot be read) and the summary go to `err`, or with
// Options::summaryOnly the summary to `out`. Result: 0 when the capture was
// read to its end, 1 when it is damaged (decoded as far as it goes), 2 when
// it cannot be opened or its link type is not supported.
int DecodeCapture(const std::string& path, const Options& options, std::ostream& out,
                  std::ostream& err);

}  // namespace nelu_decode
