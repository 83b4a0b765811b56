/*
 * Lets test threads drive a simulated gateway whose links are served by one loop thread. Both
 * sides share the state in Impl under its mutex: public calls lock it, read or change clients,
 * journals and settings, and signal the waker when the loop has something to do. Waiting calls
 * sleep on the condition variable cv until their condition holds or time runs out. Start prepares
 * sockets, capture, writers, prices and journal before it launches the thread; Stop joins the
 * thread before it takes those resources down. The last part reads typed values out of recorded
 * frames.
 */
#include "tools/gwsim/GatewaySimulator.h"

#include <lzo/lzo1x.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/gwsim/SimServer.h"

namespace gwsim {

using namespace internal;

// ===========================================================================
// Public operations.

std::vector<Instrument> SimConfig::DefaultInstruments() {
    std::vector<Instrument> list;
    const char* ids[] = {"IF2601", "IC2601", "CU2602", "AU2606"};
    const char* names[] = {"index future 2601", "small-cap future 2601", "copper 2602",
                           "gold 2606"};
    const double prices[] = {3850.2, 5620.4, 71230.0, 552.3};
    for (int i = 0; i < 4; ++i) {
        Instrument ins;
        ins.instrumentId = ids[i];
        ins.name = names[i];
        ins.index = i + 1;
        ins.lastPrice = prices[i];
        // The tick depends on the array position, so the four arrays and this choice must be
        // reordered together: positions 0 and 1 get 0.2, position 2 gets 10 and position 3 gets
        // 0.05.
        ins.priceTick = i < 2 ? 0.2 : (i == 2 ? 10.0 : 0.05);
        list.push_back(ins);
    }
    return list;
}

// The first combination keeps the default attribute '1'; the second sets '2'. Their second legs,
// IF2603 and CU2603, are not among the default instruments, so code that looks up both legs there
// must cope with a miss.
std::vector<CombinationInstrument> SimConfig::DefaultCombinations() {
    CombinationInstrument a;
    a.firstLeg = "IF2601";
    a.secondLeg = "IF2603";
    a.index = 1;
    CombinationInstrument b;
    b.attribute = '2';
    b.firstLeg = "CU2602";
    b.secondLeg = "CU2603";
    b.index = 2;
    return {a, b};
}

// Impl keeps a pointer to m_config, so the setters below change what it sees. This relies on
// m_config being declared before m_impl, which makes it outlive Impl, and on the class not being
// copyable, which keeps the address stable.
GatewaySimulator::GatewaySimulator(SimConfig config)
    : m_config(std::move(config)), m_impl(std::make_unique<Impl>(&m_config)) {}

// Destroying a std::thread that is still joinable ends the process, so the loop has to be joined
// before Impl goes away.
GatewaySimulator::~GatewaySimulator() {
    Stop();
}

int GatewaySimulator::Start() {
    Impl& s = *m_impl;
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.running) return 0;
    s.startError.clear();
    // Checked before a socket is opened, so this failure has nothing to close.
    if (m_config.linkKey.size() < 8 || m_config.linkKey.size() > 30) {
        s.startError = "the link key must have 8 to 30 characters";
        return EINVAL;
    }
    if (lzo_init() != LZO_E_OK) {
        s.startError = "LZO does not initialise";
        return ENOSYS;
    }
    // Listen also fills in s.port, which is how a configured port of 0 turns into the real one
    // that Port() returns.
    int err = sock::Listen(m_config.bindAddress, m_config.port, &s.listener, &s.port);
    if (err != 0) {
        s.startError = "cannot listen on " + m_config.bindAddress + ":" +
                       std::to_string(m_config.port) + ": " + std::strerror(err);
        return err;
    }
    // OpenWaker reports only success or failure, so EMFILE stands in as the error number for
    // whatever went wrong.
    if (!sock::OpenWaker(&s.waker)) {
        sock::Close(s.listener);
        s.listener = sock::kInvalid;
        s.startError = std::string("cannot open the loop's waker: ") + std::strerror(EMFILE);
        return EMFILE;
    }
    if (m_config.udpPort != 0) s.udp = sock::OpenUdpSender();
    if (!m_config.pcapFile.empty() && !s.pcap) {
        // Called under s.mu, as every capture call is.
        auto report = [&s](const std::string& text) {
            s.Log("%s", text.c_str());
            std::fprintf(stderr, "nelu-gwsim: %s\n", text.c_str());
        };
        // Cleared first so that an errno left by some earlier call is not taken for the reason
        // Create failed. If Create fails without setting it, EIO is returned, because 0 would read
        // as a successful start.
        errno = 0;
        s.pcap = PcapWriter::Create(m_config.pcapFile, m_config.pcapLimit, report, &s.startError);
        if (!s.pcap) {
            const int why = errno != 0 ? errno : EIO;
            sock::Close(s.listener);
            sock::CloseWaker(&s.waker);
            s.listener = sock::kInvalid;
            return why;
        }
        s.pcap->SetServer(PcapWriter::ParseAddress(m_config.bindAddress), s.port);
    }
    for (int z = 0; z < 2; ++z)
        for (int e = 0; e < 2; ++e) s.writers[z][e] = std::make_unique<FTDPackage>(z, e);
    s.reader = std::make_unique<FTDPackage>(0, 0);
    // Prices run parallel to m_config.instruments, entry for entry, and go back to the configured
    // last prices at each start.
    s.prices.clear();
    for (const Instrument& ins : m_config.instruments) s.prices.push_back(ins.lastPrice);
    if (!s.OpenJournal()) {
        sock::Close(s.listener);
        sock::CloseWaker(&s.waker);
        s.listener = sock::kInvalid;
        return EIO;
    }
    s.feedPublished.clear();
    // Both flags are set before the thread exists, so the loop cannot begin with the stopping
    // value of a previous run.
    s.stopping = false;
    s.running = true;
    s.thread = std::thread([&s] { s.Run(); });
    return 0;
}

// Works in two locked stages with the join between them. Holding the mutex across the join would
// deadlock with a loop thread waiting for that same mutex. Once the thread is gone, the clients,
// sockets and journal can be closed without the loop using them.
void GatewaySimulator::Stop() {
    Impl& s = *m_impl;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.running) return;
        s.stopping = true;
        sock::Signal(s.waker);
    }
    s.thread.join();
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto& [id, c] : s.clients) s.Close(*c, "simulator stopped");
    sock::Close(s.listener);
    sock::Close(s.udp);
    sock::CloseWaker(&s.waker);
    s.CloseJournal();
    s.listener = s.udp = sock::kInvalid;
    s.running = false;
    // Waiters must look again after a stop: the new generation satisfies the predicate in
    // WaitUntil, and notify_all wakes those in WaitLocked as well, for instance a WaitForClose
    // whose client was just closed.
    ++s.generation;
    s.cv.notify_all();
}

bool GatewaySimulator::Running() const {
    const auto lock = m_impl->CallerLock();
    return m_impl->running;
}

std::string GatewaySimulator::StartError() const {
    const auto lock = m_impl->CallerLock();
    return m_impl->startError;
}

uint16_t GatewaySimulator::Port() const {
    const auto lock = m_impl->CallerLock();
    return m_impl->port;
}

// Builds each package for the number after the journal's newest, so with newest at 7 and a count
// of 3 they are numbered 8, 9 and 10, and 10 is returned. Indexing journals creates the entry for
// a key not seen before, even when count is 0.
uint32_t GatewaySimulator::PublishOnFlow(int flow, int count, const std::string& account) {
    Impl& s = *m_impl;
    std::lock_guard<std::mutex> lock(s.mu);
    if (flow < 1 || flow > 6) return 0;
    const internal::FlowKey key{flow, account};
    for (int i = 0; i < count; ++i)
        s.Publish(key, internal::kTidOrderStatus,
                  s.SyntheticPackage(flow, s.journals[key].newest + 1));
    // Flushed once after the whole batch instead of once per package.
    if (s.journalOut) std::fflush(s.journalOut);
    sock::Signal(s.waker);
    return s.journals[key].newest;
}

uint32_t GatewaySimulator::FlowNewest(int flow, const std::string& account) const {
    const auto lock = m_impl->CallerLock();
    auto it = m_impl->journals.find({flow, account});
    return it == m_impl->journals.end() ? 0 : it->second.newest;
}

// Uses find, not indexing, so that asking about a flow does not create its journal. A flow without
// one gives oldest 1 and newest 0, an empty range in which the next number is 1.
uint32_t GatewaySimulator::FlowOldest(int flow, const std::string& account) const {
    const auto lock = m_impl->CallerLock();
    auto it = m_impl->journals.find({flow, account});
    return it == m_impl->journals.end() ? 1 : it->second.Oldest();
}

std::string GatewaySimulator::JournalError() const {
    const auto lock = m_impl->CallerLock();
    return m_impl->journalError;
}

void GatewaySimulator::SetFaults(const FaultPlan& plan) {
    const auto lock = m_impl->CallerLock();
    m_config.faults = plan;
}

void GatewaySimulator::SetUserFaults(const std::string& userId, const FaultPlan& plan) {
    const auto lock = m_impl->CallerLock();
    m_config.userFaults[userId] = plan;
}

void GatewaySimulator::SetLoginOptions(const LoginAnswerOptions& options) {
    const auto lock = m_impl->CallerLock();
    m_config.login = options;
}

std::vector<ClientInfo> GatewaySimulator::Clients() const {
    const auto lock = m_impl->CallerLock();
    std::vector<ClientInfo> out;
    for (const auto& [id, c] : m_impl->clients) out.push_back(c->info);
    return out;
}

ClientInfo GatewaySimulator::Client(int clientId) const {
    const auto lock = m_impl->CallerLock();
    const auto* c = m_impl->Find(clientId);
    return c ? c->info : ClientInfo();
}

bool GatewaySimulator::WaitUntil(const std::function<bool()>& ready, int timeoutMs) {
    // The condition runs without the simulator's lock, so it may call any
    // public operation; it is checked again after every turn of the loop.
    Impl& s = *m_impl;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock = s.CallerLock();
    for (;;) {
        // Read under the lock before the condition runs. If the loop completes a turn while
        // ready() is executing, generation already differs from seen and the wait below returns at
        // once, so no change is missed.
        uint64_t seen = s.generation;
        lock.unlock();
        bool ok = ready();
        lock = s.CallerLock();
        if (ok) return true;
        // Tested after the condition, so a timeout of 0 still checks once, and a wait that runs
        // into the deadline gets one last check.
        if (Clock::now() >= deadline) return false;
        s.cv.wait_until(lock, deadline, [&] { return s.generation != seen; });
    }
}

// Unlike WaitUntil, this runs the condition with the mutex held. Conditions passed here must read
// Impl directly; calling a public operation would try to take the same mutex again. The result is
// the condition's value at the end, so it can be true even at the deadline.
bool GatewaySimulator::Impl::WaitLocked(const std::function<bool()>& ready, int timeoutMs) {
    std::unique_lock<std::mutex> lock = CallerLock();
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

// Client ids count up from 1 in order of connection, so nth is itself the id. The wait for nth 2
// succeeds once two clients have connected, even if the second has closed since.
int GatewaySimulator::WaitForClient(int timeoutMs, int nth) {
    Impl& s = *m_impl;
    bool ok = s.WaitLocked([&] { return s.connected >= nth; }, timeoutMs);
    return ok ? nth : 0;
}

bool GatewaySimulator::WaitForFrames(int clientId, size_t count, int timeoutMs) {
    Impl& s = *m_impl;
    return s.WaitLocked(
        [&] {
            const auto* c = s.Find(clientId);
            // Compares the running total, not the number of frames kept, so frames dropped under a
            // record limit still count.
            return c && static_cast<size_t>(c->info.framesReceived) >= count;
        },
        timeoutMs);
}

// Scans the kept frames from the oldest at each wake-up and copies the match while the lock is
// held, since the record may drop that frame later. To wait for the next frame of the same TID,
// pass the sequence of the last one: with 12, frame 12 is passed over and 13 can match.
std::unique_ptr<RecordedFrame> GatewaySimulator::WaitForTid(int clientId, uint32_t tid,
                                                            int timeoutMs, int64_t afterSequence) {
    Impl& s = *m_impl;
    std::unique_ptr<RecordedFrame> found;
    s.WaitLocked(
        [&] {
            const auto* c = s.Find(clientId);
            if (!c) return false;
            for (const RecordedFrame& f : c->frames) {
                if (f.kind == FrameKind::Ftdc && f.tid == tid && f.sequence > afterSequence) {
                    found = std::make_unique<RecordedFrame>(f);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool GatewaySimulator::WaitForClose(int clientId, int timeoutMs) {
    Impl& s = *m_impl;
    return s.WaitLocked(
        [&] {
            // A client whose record was released has closed.
            const auto* c = s.Find(clientId);
            // An id from 1 to connected was once handed out, so having no record means the client
            // closed and was released. An id above that has not connected yet, and the wait goes
            // on.
            return c ? !c->Open() : clientId > 0 && clientId <= s.connected;
        },
        timeoutMs);
}

bool GatewaySimulator::WaitForLogin(int clientId, int timeoutMs) {
    Impl& s = *m_impl;
    return s.WaitLocked(
        [&] {
            const auto* c = s.Find(clientId);
            return c && !c->info.loggedInFlows.empty();
        },
        timeoutMs);
}

std::vector<RecordedFrame> GatewaySimulator::Frames(int clientId) const {
    const auto lock = m_impl->CallerLock();
    const auto* c = m_impl->Find(clientId);
    return c ? std::vector<RecordedFrame>(c->frames.begin(), c->frames.end())
             : std::vector<RecordedFrame>();
}

size_t GatewaySimulator::FrameCount(int clientId) const {
    const auto lock = m_impl->CallerLock();
    const auto* c = m_impl->Find(clientId);
    return c ? static_cast<size_t>(c->info.framesReceived) : 0;
}

std::vector<std::string> GatewaySimulator::Log() const {
    const auto lock = m_impl->CallerLock();
    return m_impl->log;
}

int GatewaySimulator::PushNotice(int clientId, uint32_t tid, const std::vector<PushItem>& items,
                                 uint16_t seqSeries, uint32_t seqNo) {
    const auto lock = m_impl->CallerLock();
    auto* c = m_impl->Find(clientId);
    // Also refuses when the simulator is not running, as there is no loop to write the frames out.
    // The same test guards the other push operations.
    if (!c || !c->Open() || !m_impl->running) return -1;
    m_impl->SendFtdc(*c, tid, seqSeries, seqNo, items);
    sock::Signal(m_impl->waker);
    return 0;
}

int GatewaySimulator::ReleaseHeldAnswers(int clientId) {
    const auto lock = m_impl->CallerLock();
    auto* c = m_impl->Find(clientId);
    if (!c || !c->Open() || !m_impl->running) return -1;
    std::vector<RecordedFrame> held;
    // The held requests are moved out first, so a request that OnRequest puts back into c->held
    // cannot disturb the loop over them.
    held.swap(c->held);
    for (const RecordedFrame& f : held)
        if (c->Open()) m_impl->OnRequest(*c, f, true);
    sock::Signal(m_impl->waker);
    return static_cast<int>(held.size());
}

int GatewaySimulator::PushRaw(int clientId, const std::vector<uint8_t>& bytes) {
    const auto lock = m_impl->CallerLock();
    auto* c = m_impl->Find(clientId);
    if (!c || !c->Open() || !m_impl->running) return -1;
    m_impl->Queue(*c, bytes.data(), bytes.size());
    sock::Signal(m_impl->waker);
    return 0;
}

int GatewaySimulator::PushHeartbeat(int clientId) {
    const auto lock = m_impl->CallerLock();
    auto* c = m_impl->Find(clientId);
    if (!c || !c->Open() || !m_impl->running) return -1;
    m_impl->SendHeartbeat(*c);
    sock::Signal(m_impl->waker);
    return 0;
}

int GatewaySimulator::CloseClient(int clientId) {
    const auto lock = m_impl->CallerLock();
    auto* c = m_impl->Find(clientId);
    // No test of running is needed, because Stop closes the clients before it clears that flag.
    if (!c || !c->Open()) return -1;
    m_impl->Close(*c, "closed on request");
    sock::Signal(m_impl->waker);
    return 0;
}

bool GatewaySimulator::SendDatagram(const std::vector<uint8_t>& datagram) {
    const auto lock = m_impl->CallerLock();
    // The socket exists only between Start and Stop, and only with a non-zero udpPort. The send
    // happens on the calling thread, so the loop is not signalled.
    if (m_impl->udp == sock::kInvalid) return false;
    if (!sock::SendDatagram(m_impl->udp, m_config.udpAddress, m_config.udpPort, datagram.data(),
                            datagram.size()))
        return false;
    // Captured and counted only after the send succeeded, so a failed datagram shows up in
    // neither.
    if (m_impl->pcap)
        m_impl->pcap->Datagram(PcapWriter::ParseAddress(m_config.udpAddress), m_config.udpPort,
                               datagram.data(), datagram.size());
    ++m_impl->datagrams;
    return true;
}

int64_t GatewaySimulator::DatagramsSent() const {
    const auto lock = m_impl->CallerLock();
    return m_impl->datagrams;
}

MemoryUse GatewaySimulator::Memory() const {
    const auto lock = m_impl->CallerLock();
    MemoryUse m;
    m.clients = m_impl->clients.size();
    for (const auto& [id, c] : m_impl->clients) {
        if (c->Open()) ++m.openClients;
        // Capacity, not size, is what the buffers occupy, so memory kept after a burst still
        // shows.
        m.bufferBytes += c->in.capacity() + c->out.capacity();
        m.recordedFrames += c->frames.size() + c->held.size() + c->delayed.size();
        m.recordedBytes += c->recordedBytes;
        for (const RecordedFrame& f : c->held) m.recordedBytes += FrameBytes(f);
        for (const auto& d : c->delayed) m.recordedBytes += FrameBytes(d.frame);
    }
    m.logLines = m_impl->log.size();
    m.acceptPauses = m_impl->acceptPauses;
    return m;
}

// ---------------------------------------------------------------------------
// Recording helpers.

std::string RecordedItem::Text(size_t offset, size_t width) const {
    // A member that runs partly past the end gives an empty string, not a cut one: in a 10-byte
    // item, offset 8 with width 4 reaches 12 and yields nothing.
    if (offset + width > data.size()) return std::string();
    return rec::TrimRight(data.data() + offset, width);
}

int32_t RecordedItem::Int32(size_t offset) const {
    if (offset + 4 > data.size()) return 0;
    return static_cast<int32_t>(Be32(data.data() + offset));
}

int64_t RecordedItem::Int64(size_t offset) const {
    if (offset + 8 > data.size()) return 0;
    // The high word is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. Words 1 and 2 give 0x100000002.
    uint64_t v =
        (static_cast<uint64_t>(Be32(data.data() + offset)) << 32) | Be32(data.data() + offset + 4);
    return static_cast<int64_t>(v);
}

char RecordedItem::Char(size_t offset) const {
    return offset < data.size() ? static_cast<char>(data[offset]) : 0;
}

// The pointer refers into this frame's items, so it lasts only as long as the frame and its
// unchanged list. When a field id repeats, later items have to be found by walking items directly.
const RecordedItem* RecordedFrame::Item(uint32_t fieldId) const {
    for (const RecordedItem& item : items)
        if (item.fieldId == fieldId) return &item;
    return nullptr;
}

const char* ToString(ClientState state) {
    // Without a default case, compilers can warn when a new enumerator has no text here; the
    // question mark covers values outside the enumeration.
    switch (state) {
        case ClientState::Connected:
            return "connected";
        case ClientState::Negotiated:
            return "negotiated";
        case ClientState::LoggedIn:
            return "logged in";
        case ClientState::Closed:
            return "closed";
    }
    return "?";
}

const char* ToString(FrameKind kind) {
    switch (kind) {
        case FrameKind::Heartbeat:
            return "heartbeat";
        case FrameKind::Negotiation:
            return "negotiation";
        case FrameKind::Ftdc:
            return "ftdc";
        case FrameKind::Other:
            return "other";
        case FrameKind::Malformed:
            return "malformed";
    }
    return "?";
}

}  // namespace gwsim
