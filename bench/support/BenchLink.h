#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class ExchangeConnection;
class MsgPackage;
class SymEnc;

namespace bench_support {

// An order (PID 3) in fixed-layout form with every slot of its layout set
// to a value of the slot's kind. Owned by the caller (MsgPackage::Destroy).
MsgPackage* MakeFullOrder();

// A listener on 127.0.0.1 (ephemeral port) that accepts any number of
// links and reads and discards everything each of them sends, one thread per
// link, until it is destroyed.
class DrainListener {
  public:
    DrainListener();
    ~DrainListener();
    DrainListener(const DrainListener&) = delete;
    DrainListener& operator=(const DrainListener&) = delete;
    uint16_t Port() const { return m_port; }
    // A plain TCP client socket connected to the listener with the options a
    // connection sets on its own socket (no delay); -1 on failure.
    int ConnectRaw();
    // Waits until `n` links in all have been accepted (their reader threads
    // started); false after five seconds.
    bool WaitForLinks(int n);
    // Bytes drained from every link so far.
    uint64_t Drained() const { return m_drained.load(); }

  private:
    void AcceptLoop();
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_drained{0};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_readers;
    std::vector<int> m_peers;
};

// A caller-driven connection linked to a local listener on `port` (a
// DrainListener or a test peer) and marked logged in
// on data flow 0 without a gateway behind it, so that API_Send runs its
// whole road up to the socket. `cipher` (kept by the caller) becomes the
// link's cipher when enciphering is on.
struct LoggedInLink {
    LoggedInLink(uint16_t port, int encrypt, int compress, SymEnc* cipher);
    ~LoggedInLink();
    LoggedInLink(const LoggedInLink&) = delete;
    LoggedInLink& operator=(const LoggedInLink&) = delete;
    bool ok = false;
    ExchangeConnection* conn = nullptr;
};

// Logs a caller-driven connection in on data flow 0 of a gateway simulator
// with the simulator's link key, turning the connection's loop on a helper
// thread while the login waits; true when the login succeeded.
bool LoginCallerDriven(ExchangeConnection* conn, const std::string& linkKey);
// The same for a connection with its own receive thread.
bool Login(ExchangeConnection* conn, const std::string& linkKey);

// The frame that the session writes for `pkg` on a link with these settings
// (the bytes of the last send), written by the session's own encoder.
std::vector<unsigned char> EncodeLikeSession(MsgPackage* pkg, int encrypt, int compress,
                                             SymEnc* cipher);

// The bytes of one record of the item kind `fieldId`, every member set to
// a plausible value of its encoding (texts, decimal digits, dates, small
// binary numbers); `variant` changes the texts. Empty when no such record.
std::vector<char> MakeRecordBytes(uint32_t fieldId, int variant);

// `count` frames of TID `tid`, one record of kind `fieldId` each (or one
// frame with all of them when `oneFrame`), written as a gateway writes them
// on a plain link.
std::vector<unsigned char> MakeAnswerFrames(uint32_t tid, uint32_t fieldId, int count,
                                            bool oneFrame);

// Sorted samples in nanoseconds; the value at quantile q (0..1).
double Quantile(const std::vector<int64_t>& sorted, double q);

// Writes "quantile library raw" lines (a percentile curve) to `path`.
void WritePercentileCurve(const std::string& path, const std::vector<int64_t>& library,
                          const std::vector<int64_t>& raw);

// A connected TCP client socket to 127.0.0.1:`port` with no delay; -1 on
// failure.
int ConnectLoopback(uint16_t port);

// A listening socket on 127.0.0.1 at an ephemeral port, its port in `port`;
// -1 on failure.
int ListenLoopback(uint16_t* port);

// Pins the calling thread to processor `cpu` (ignored when out of range).
void PinThisThread(int cpu);

// Monotonic nanoseconds.
int64_t NowNs();

}  // namespace bench_support
