#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A local stand-in for the exchange gateway: the server side of the TCP
// protocol the library speaks (link negotiation, login, logout, heartbeats,
// requests and their answers, notices, instrument index records) and the
// sender of the UDP market-data datagrams.
//
// It runs one event-loop thread that serves every client at once. Bad input
// from one client (a malformed frame, an unknown TID, a client that vanishes)
// ends that client's link only. Every frame a client sends is recorded, raw
// and parsed, so that tests can check exactly what the library wrote.
//
// In a test:
//     gwsim::SimConfig cfg;
//     cfg.users = {{"trader1", "secret"}};
//     gwsim::GatewaySimulator sim(cfg);
//     ASSERT_EQ(0, sim.Start());              // 127.0.0.1, ephemeral port
//     ... API_Connect(conn, "127.0.0.1", sim.Port(), ...) ...
//     int client = sim.WaitForClient(5000);
//     sim.WaitForFrames(client, 2, 5000);
//     std::vector<gwsim::RecordedFrame> got = sim.Frames(client);
//     sim.Stop();                             // also done by the destructor
//
// All public operations are thread-safe; none of them may be called from a
// callback the simulator runs (it runs none).
namespace gwsim {

// ---------------------------------------------------------------------------
// Fault modes. Each member switches one misbehaviour on; they may be combined.
// A plan is chosen per client: the plan of its user id when `userFaults` has
// one (known from the negotiation frame or the login frame), else the run's
// plan `faults`.
struct FaultPlan {
    // Link negotiation answered with the refusal tag (0xC0 DES / 0xC4 SM4)
    // carrying `refuseNegotiationText`.
    bool refuseNegotiation = false;
    std::string refuseNegotiationText = "link negotiation refused";
    // Link negotiation recorded but never answered.
    bool noNegotiationAnswer = false;
    // Link negotiation answered with a tag of no known type (0xC7): the
    // client keeps the link key, and so does the simulator.
    bool unknownNegotiationTag = false;
    // Login answered with this non-zero error code and text (0 = off).
    int refuseLoginCode = 0;
    std::string refuseLoginText = "login refused";
    // The login / logout request is recorded but never answered.
    bool noLoginAnswer = false;
    bool noLogoutAnswer = false;
    // Logout answered with this non-zero error code (0 = off); the flow
    // stays logged in.
    int refuseLogoutCode = 0;
    // From the first frame on: no answers, no heartbeats, nothing at all.
    bool silent = false;
    // Close the link right after the N-th frame received from the client
    // (0 = off). Counts every frame, negotiation and heartbeats included.
    int closeAfterFrames = 0;
    // The first answer to a request after login is cut in the middle: half of
    // its bytes are written, then the link is closed.
    bool closeMidFrame = false;
    // Right after a successful login answer, a malformed frame is sent (an
    // FTDC header whose content length disagrees with the frame's).
    bool malformedAfterLogin = false;
    // Right after a successful login answer, a well-formed FTDC frame of a
    // TID no message table knows (`unknownTid`) is sent.
    bool unknownTidAfterLogin = false;
    uint32_t unknownTid = 0x7777;
    // Every byte the simulator writes is delivered in pieces of this many
    // bytes, one piece per `pieceGapUs` microseconds (0 = off).
    size_t pieceSize = 0;
    int pieceGapUs = 200;
    // Counted requests (the queries the client counts against its request
    // window) are recorded but their answers held back until
    // ReleaseHeldAnswers, so that the window can be seen filling up.
    bool holdCountedAnswers = false;
    // After a successful login answer, the client's socket is never read
    // again (its receive window fills up: back-pressure on the sender).
    bool stopReadingAfterLogin = false;

    // Order flow. Every order is refused with this non-zero error code and
    // text (0 = off): an answer with the error and the order, no notices.
    int rejectOrdersCode = 0;
    std::string rejectOrdersText = "order rejected";
    // The answer to an order and its notices go out this many microseconds
    // after the order came (0 = at once); other traffic is not held up.
    int ackDelayUs = 0;
    // Every N-th order of the link gets no answer (0 = off); its status and
    // trade notices still go out, as when an answer is lost.
    int dropAcksEvery = 0;
    // An order that fills trades in pieces of at most this many lots, with a
    // status notice and a trade notice for each piece (0 = all at once).
    int partialFillLots = 0;

    // Sequenced flows (see SimConfig::flowFeeds). A link logged in on a
    // sequenced flow is cut once this many flow packages were written to it
    // since its login (0 = off) ...
    int cutAfterFlowPackages = 0;
    // ... or this many milliseconds after its login (0 = off).
    int cutEveryMs = 0;
    // Those cuts reset the link (RST) instead of closing it (FIN): what was
    // queued but not yet taken by the system is lost.
    bool cutByReset = false;
    // The link goes silent (no flow packages, answers or heartbeats, the
    // socket stays open) once this many flow packages were written to it
    // since its login (0 = off).
    int silentAfterFlowPackages = 0;
};

// One account the login check accepts.
struct UserAccount {
    std::string userId;
    std::string password;
};

// One instrument of the simulator's market: answers instrument, market data
// and combination queries, and is announced in the index records of a
// market-data login and quoted over UDP.
struct Instrument {
    std::string exchangeId = "SIMEX";  // field 117
    std::string instrumentId;          // field 98
    std::string name;                  // field 99
    int index = 0;                     // index announced in TID 0x3070 records
    double lastPrice = 100.0;
    int volumeMultiple = 10;
    double priceTick = 0.5;
};

// A combination instrument (index records TID 0x3071, UDP type 17).
struct CombinationInstrument {
    char attribute = '1';   // field 62
    std::string firstLeg;   // field 98
    std::string secondLeg;  // field 164
    int index = 0;
};

// What the login answer carries besides record 0x0027 and ErrorField_TAG.
struct LoginAnswerOptions {
    // Add the extension tag 0xC3 (cipher kind, heartbeat seconds, request
    // window, new key); the client then takes its cipher, heartbeat time-out
    // and credits from it.
    bool sendC3 = false;
    // Cipher kind of the tag: 1 DES, 2 SM4, 0 = the kind the link negotiated
    // (SM4 on a link that did not negotiate). Any other value is sent as is.
    uint8_t cipherKind = 0;
    int heartbeatSeconds = 60;
    int requestWindow = 3;
    // The 16-byte key of the tag; empty = a fresh random key per login.
    std::string newKey;
    // Add a MarketStatusField_TAG to the answer.
    bool sendMarketStatus = true;
    // Field 185 of the answer record: -1 = the flow the client asked for.
    int answerFlow = -1;
    std::string tradingDay = "20260102";  // YYYYMMDD of record 0x0027 (field 79)
};

// A synthetic sequenced feed: `rate` packages a second on data flow `flow`.
struct FlowFeed {
    int flow = 1;
    int rate = 100;
};

struct SimConfig {
    // TCP listener; port 0 = an ephemeral port (read it with Port()).
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0;
    // The link key the clients negotiate with (the text of field 2 at the
    // client; never sent on the wire, so both ends must be told it).
    std::string linkKey = "NeluSimLinkKey01";
    // Accepted accounts; empty = any non-empty user id with any password.
    std::vector<UserAccount> users;
    // The login record text slot that carries the password: 146, 150, 186,
    // 204 or 103 (the field ids of the slots).
    int passwordField = 150;
    LoginAnswerOptions login;
    // Error code and text for an unknown user or a wrong password.
    int badLoginCode = 13;
    std::string badLoginText = "invalid user or password";
    std::vector<Instrument> instruments = DefaultInstruments();
    std::vector<CombinationInstrument> combinations = DefaultCombinations();
    // Market data: datagrams go to udpAddress:udpPort while at least one
    // market-data login (version 11 on flow 2) is active; udpPort 0 = none.
    std::string udpAddress = "127.0.0.1";
    uint16_t udpPort = 0;
    int udpDatagramsPerSecond = 20;
    // A heartbeat goes to every client whose link has been idle (nothing
    // written to it) this long; 0 = only answer the client's heartbeats.
    int idleHeartbeatMs = 10000;
    // Orders whose price is at least the instrument's last price (buy) or at
    // most it (sell) fill at once and get a trade notice.
    bool fillOrders = true;
    FaultPlan faults;
    std::map<std::string, FaultPlan> userFaults;
    // Log every client event (connect, close and why) to stderr.
    bool verbose = false;
    // Frames kept per client; older ones are dropped beyond it (0 = all).
    // Long load runs set it so that memory stays flat.
    size_t recordLimit = 0;
    // Bytes of recorded frames (raw and parsed) kept per client; the oldest
    // frames are dropped beyond it (0 = no bound). The latest frame is
    // always kept.
    size_t recordByteLimit = 0;
    // Closed clients whose records stay readable (Client, Frames); the
    // records of older closed clients are released (0 = none are kept).
    size_t closedClientLimit = 256;
    // Write the simulator's traffic (every client's TCP link both ways and
    // the datagrams) to this capture file; empty = none.
    std::string pcapFile;
    // Bytes the capture file may reach; capturing stops there, once noted
    // (0 = no limit).
    uint64_t pcapLimit = uint64_t{256} << 20;

    // Sequenced flows. Each package of a flow has a number (the FTDC header's
    // sequence number, one above the one before) and goes to every client
    // logged in on that flow; a login asks for its first number in the flow
    // start item and gets that number to the newest, then live traffic.
    std::vector<FlowFeed> flowFeeds;
    // The order-status and trade notices of every account are also published
    // on this flow (1 to 6; 0 = off), numbered per account: a client logged
    // in on it gets the notices of its own user id.
    int noticeFlow = 0;
    // Packages kept per flow (and per account on the notice flow) for logins
    // that ask for older numbers; a start older than the oldest kept is
    // refused with `startTooOldCode`.
    size_t journalLimit = 100000;
    int startTooOldCode = 31;
    // The journal is kept in this file across restarts (empty = in memory).
    std::string journalFile;

    static std::vector<Instrument> DefaultInstruments();
    static std::vector<CombinationInstrument> DefaultCombinations();
};

// ---------------------------------------------------------------------------
// Recording.

struct RecordedTag {
    uint8_t type = 0;
    std::vector<uint8_t> data;
};

struct RecordedItem {
    uint32_t fieldId = 0;
    std::vector<uint8_t> data;
    // Text member at [offset, offset + width) with trailing spaces and NULs
    // removed ("" when the item is shorter).
    std::string Text(size_t offset, size_t width) const;
    int32_t Int32(size_t offset) const;  // big-endian; 0 when short
    int64_t Int64(size_t offset) const;
    char Char(size_t offset) const;  // 0 when short
};

enum class FrameKind : uint8_t {
    Heartbeat,    // FTD type 0
    Negotiation,  // FTD type 0x40 / 0x41
    Ftdc,         // FTD type 1
    Other,        // any other inner type
    Malformed,    // could not be parsed; the client was closed
};

struct RecordedFrame {
    std::vector<uint8_t> raw;  // the bytes exactly as received
    int64_t sequence = 0;      // position among all frames of this simulator
    bool compressed = false;   // an LZO layer was unwrapped
    bool enciphered = false;   // a cipher layer was unwrapped
    FrameKind kind = FrameKind::Other;
    uint8_t ftdType = 0;  // innermost FTD type
    std::vector<RecordedTag> tags;
    // FTDC header (kind Ftdc only).
    uint8_t version = 0;
    uint32_t tid = 0;
    char chain = 0;
    uint16_t seqSeries = 0;
    uint32_t seqNo = 0;
    std::vector<RecordedItem> items;
    // Negotiation frames: the user id and the two deciphered 17-byte fields
    // (NUL padding removed); empty when they could not be deciphered.
    std::string negoUserId;
    std::string negoField3;
    std::string negoField4;
    // The parse error of a Malformed frame.
    std::string error;

    const RecordedItem* Item(uint32_t fieldId) const;  // first item with that id
};

enum class ClientState : uint8_t {
    Connected,   // TCP up, nothing negotiated
    Negotiated,  // link key exchanged
    LoggedIn,    // at least one flow logged in
    Closed,
};

// What the simulator holds in memory, for runs that watch it stay flat.
struct MemoryUse {
    size_t clients = 0;         // client records held (open and kept closed)
    size_t openClients = 0;     // links open now
    size_t bufferBytes = 0;     // capacity of the links' input and output buffers
    size_t recordedFrames = 0;  // frames kept in the records, held requests included
    size_t recordedBytes = 0;   // their bytes, raw and parsed
    size_t logLines = 0;
    // Times accepting new clients was put off for lack of descriptors.
    int64_t acceptPauses = 0;
};

struct ClientInfo {
    int id = 0;  // 1, 2, ... in order of connection
    ClientState state = ClientState::Connected;
    std::string userId;
    std::vector<int> loggedInFlows;
    bool marketData = false;   // a market-data login is active
    bool enciphered = false;   // answers are enciphered
    bool compressed = false;   // answers are compressed
    uint8_t cipherKind = 0;    // 'D', 'S' or 0
    int requestWindow = 3;     // what the login answer gave
    int outstanding = 0;       // counted requests answered less than in flight
    int maxOutstanding = 0;    // the most ever outstanding
    int windowViolations = 0;  // counted requests beyond the window
    int framesReceived = 0;
    std::string closeReason;  // why the simulator closed it ("" = peer closed or open)
};

// One item to push in a notice.
struct PushItem {
    uint32_t fieldId = 0;
    std::vector<uint8_t> data;
};

class GatewaySimulator {
  public:
    explicit GatewaySimulator(SimConfig config = SimConfig());
    ~GatewaySimulator();
    GatewaySimulator(const GatewaySimulator&) = delete;
    GatewaySimulator& operator=(const GatewaySimulator&) = delete;

    // Binds, listens and starts the loop thread. 0, or the system error
    // number of the failed step. A second Start while running returns 0.
    int Start();
    // Why the last Start failed, as a line for a person ("" after a start).
    std::string StartError() const;
    // Closes every link and the listener and joins the thread; returns at
    // once, never waiting on a client. Safe to call twice.
    void Stop();
    bool Running() const;

    uint16_t Port() const;  // TCP port listened on (0 before Start)
    uint16_t UdpPort() const { return m_config.udpPort; }
    const SimConfig& Config() const { return m_config; }

    // Changes the run's fault plan / a user's plan for links that choose
    // their plan from now on (a plan is chosen at negotiation or login).
    void SetFaults(const FaultPlan& plan);
    void SetUserFaults(const std::string& userId, const FaultPlan& plan);
    void SetLoginOptions(const LoginAnswerOptions& options);

    // Clients, in order of connection: the open ones and the latest
    // `closedClientLimit` closed ones.
    std::vector<ClientInfo> Clients() const;
    ClientInfo Client(int clientId) const;  // id 0 when unknown
    // Waits until the n-th client (1 = the first) has connected; its id, or 0
    // at the deadline.
    int WaitForClient(int timeoutMs, int nth = 1);
    // Waits until the client has sent at least `count` frames in all; false
    // at the deadline.
    bool WaitForFrames(int clientId, size_t count, int timeoutMs);
    // Waits until the client has sent a frame of this TID (FTDC) whose
    // position is after `afterSequence`; the frame, or null at the deadline.
    std::unique_ptr<RecordedFrame> WaitForTid(int clientId, uint32_t tid, int timeoutMs,
                                              int64_t afterSequence = -1);
    // Waits until the client's link is closed (by either side).
    bool WaitForClose(int clientId, int timeoutMs);
    // Waits until the client has a flow logged in (login answer written).
    bool WaitForLogin(int clientId, int timeoutMs);
    // A general wait: until `ready` returns true, or false at the deadline.
    // `ready` runs on the calling thread without the simulator's lock (it may
    // call the operations above) and is checked again after every turn of
    // the simulator's loop (at least ten times a second).
    bool WaitUntil(const std::function<bool()>& ready, int timeoutMs);

    // The frames received from the client that are kept (all of them
    // unless `recordLimit` is set), in order.
    std::vector<RecordedFrame> Frames(int clientId) const;
    // Frames received from the client in all, kept or not.
    size_t FrameCount(int clientId) const;
    // What the simulator noted: connects, closes and their reasons, refusals.
    std::vector<std::string> Log() const;

    // Sends a notice or answer on the client's link, in the link's current
    // form (compressed / enciphered as its answers are). The items go into
    // as many frames as they need. 0, or -1 when the client is unknown or
    // closed.
    int PushNotice(int clientId, uint32_t tid, const std::vector<PushItem>& items,
                   uint16_t seqSeries = 0, uint32_t seqNo = 0);
    // Answers the counted requests held back by `holdCountedAnswers`, in
    // order; the number answered, or -1 when the client is unknown or closed.
    int ReleaseHeldAnswers(int clientId);
    // Sends bytes exactly as given.
    int PushRaw(int clientId, const std::vector<uint8_t>& bytes);
    // Sends one heartbeat (plain or enciphered as the link is).
    int PushHeartbeat(int clientId);
    // Closes the client's link.
    int CloseClient(int clientId);
    // Sends one datagram to the configured UDP target; false when UDP is off.
    bool SendDatagram(const std::vector<uint8_t>& datagram);
    // Datagrams sent so far (generated and pushed).
    int64_t DatagramsSent() const;
    // What the simulator holds now.
    MemoryUse Memory() const;

    // Sequenced flows: publishes `count` synthetic packages on the flow now
    // (account "" = a public flow; an account's part of the notice flow
    // otherwise); the newest number afterwards, or 0 when the flow is not 1-6.
    uint32_t PublishOnFlow(int flow, int count, const std::string& account = "");
    // The newest number published on the flow (0 = none) and the oldest kept.
    uint32_t FlowNewest(int flow, const std::string& account = "") const;
    uint32_t FlowOldest(int flow, const std::string& account = "") const;
    // Error text of the last journal-file failure ("" = none).
    std::string JournalError() const;

    class Impl;

  private:
    SimConfig m_config;
    std::unique_ptr<Impl> m_impl;
};

const char* ToString(ClientState state);
const char* ToString(FrameKind kind);

}  // namespace gwsim
