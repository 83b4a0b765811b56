// The simulator's loop thread: accepting, reading, writing, timers.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "tools/gwsim/SimServer.h"

namespace gwsim {

using namespace internal;

void GatewaySimulator::Impl::Log(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A long run keeps the latest lines only.
    if (log.size() >= 10000) log.erase(log.begin(), log.begin() + 5000);
    log.emplace_back(buf);
    if (cfg.verbose) std::fprintf(stderr, "gwsim: %s\n", buf);
}

std::string GatewaySimulator::Impl::RandomKey() {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t raw[16];
    if (!sock::RandomBytes(raw, sizeof raw)) {
        for (uint8_t& b : raw) b = static_cast<uint8_t>(Random());
    }
    std::string key(16, 'A');
    for (size_t i = 0; i < 16; ++i) key[i] = kAlphabet[raw[i] % 62];
    return key;
}

// ---------------------------------------------------------------------------
// The loop.

int GatewaySimulator::Impl::WaitTimeout(Clock::time_point now) {
    Clock::time_point next = now + std::chrono::milliseconds(100);
    for (const auto& [id, c] : clients) {
        if (!c->Open()) continue;
        if (c->Pending() && c->plan.pieceSize > 0) next = std::min(next, c->nextPiece);
        if (cfg.idleHeartbeatMs > 0 && !c->plan.silent)
            next = std::min(next, c->lastWrite + std::chrono::milliseconds(cfg.idleHeartbeatMs));
        if (!c->delayed.empty()) next = std::min(next, c->delayed.front().due);
    }
    if (acceptPaused) next = std::min(next, acceptResume);
    // Feeds publish at least once a millisecond; links owed flow packages
    // are served in the next turn.
    for (const FlowFeed& f : cfg.flowFeeds)
        if (f.rate > 0) next = std::min(next, now + std::chrono::milliseconds(1));
    for (const auto& [id, c] : clients) {
        if (c->seqFlow == 0 || !c->Open() || c->plan.silent) continue;
        if (c->plan.cutEveryMs > 0) next = std::min(next, c->cutDue);
        if (FlowOwed(*c) && c->out.size() - c->outPos < kFlowOutputHigh) next = now;
    }
    if (udp != sock::kInvalid && AnyMarketData()) next = std::min(next, nextDatagram);
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
    if (us <= 0) return 0;
    return static_cast<int>((us + 999) / 1000);
}

void GatewaySimulator::Impl::Run() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stopping.load()) {
        Clock::time_point now = Clock::now();
        std::vector<sock::PollEntry> entries;
        std::vector<Peer*> owners;
        entries.push_back({waker.readSide, true, false});
        owners.push_back(nullptr);
        // While accepting is put off the listener is not watched: it stays
        // ready, and watching it would turn the loop into a spin.
        if (acceptPaused && now >= acceptResume) acceptPaused = false;
        entries.push_back({listener, !acceptPaused, false});
        owners.push_back(nullptr);
        for (const auto& [id, c] : clients) {
            if (!c->Open()) continue;
            bool paced = c->plan.pieceSize > 0 && now < c->nextPiece;
            entries.push_back({c->sock, !c->readingStopped, c->Pending() && !paced});
            owners.push_back(c.get());
        }
        int timeout = WaitTimeout(now);
        lock.unlock();
        int ready = sock::Wait(entries, timeout);
        while (callersWaiting.load() > 0) std::this_thread::yield();
        lock.lock();
        if (stopping.load()) break;
        if (ready < 0) {
            Log("poll failed");
            continue;
        }
        if (entries[0].readable) sock::Drain(waker);
        now = Clock::now();
        if (entries[1].readable) Accept(now);
        for (size_t i = 2; i < entries.size(); ++i) {
            Peer& c = *owners[i];
            if (!c.Open() || !entries[i].readable) continue;
            // A link that is not read reports only hang-ups and errors.
            if (c.readingStopped)
                Close(c, "");
            else
                ReadFrom(c);
        }
        for (const auto& [id, c] : clients)
            if (c->Open()) Flush(*c, now);
        Timers(now);
        ReleaseClosed();
        ++generation;
        cv.notify_all();
    }
}

void GatewaySimulator::Impl::Accept(Clock::time_point now) {
    for (;;) {
        bool shortage = false;
        sock::Handle s = sock::Accept(listener, &shortage);
        if (s == sock::kInvalid) {
            if (shortage) {
                // The pending clients wait in the backlog until a link
                // closes or the pause ends.
                acceptPaused = true;
                acceptResume = now + std::chrono::milliseconds(kAcceptBackoffMs);
                if (acceptPauses++ == 0 || acceptPauses % 100 == 0)
                    Log("no descriptor for a new client (%lld times so far); accepting "
                        "again in %d ms",
                        static_cast<long long>(acceptPauses), kAcceptBackoffMs);
            }
            return;
        }
        auto c = std::make_unique<Peer>();
        c->id = ++connected;
        c->sock = s;
        c->plan = cfg.faults;
        c->lastWrite = c->nextPiece = Clock::now();
        c->info.id = c->id;
        Log("client %d connected", c->id);
        if (pcap) pcap->Connected(c->id);
        clients.emplace(c->id, std::move(c));
    }
}

void GatewaySimulator::Impl::ReleaseClosed() {
    // The input of links closed in this turn may have been in use until now.
    for (int id : closing)
        if (Peer* c = Find(id)) std::vector<uint8_t>().swap(c->in);
    closing.clear();
    while (closed.size() > cfg.closedClientLimit) {
        clients.erase(closed.front());
        closed.pop_front();
    }
}

void GatewaySimulator::Impl::Keep(Peer& c, RecordedFrame&& f) {
    c.recordedBytes += FrameBytes(f);
    c.frames.push_back(std::move(f));
    while (c.frames.size() > 1 &&
           ((cfg.recordLimit > 0 && c.frames.size() > cfg.recordLimit) ||
            (cfg.recordByteLimit > 0 && c.recordedBytes > cfg.recordByteLimit))) {
        c.recordedBytes -= FrameBytes(c.frames.front());
        c.frames.pop_front();
    }
}

void GatewaySimulator::Impl::ReadFrom(Peer& c) {
    uint8_t buf[kReadChunk];
    long n = sock::RecvSome(c.sock, buf, sizeof buf);
    if (n == sock::kWouldBlock) return;
    if (n <= 0) {
        Close(c, n == 0 ? "" : "receive error");
        return;
    }
    if (pcap) pcap->FromClient(c.id, buf, static_cast<size_t>(n));
    c.in.insert(c.in.end(), buf, buf + n);
    size_t pos = 0;
    while (c.Open() && !c.readingStopped) {
        size_t have = c.in.size() - pos;
        if (have < 4) break;
        const uint8_t* p = c.in.data() + pos;
        size_t total = 4 + p[1] + Be16(p + 2);
        if (have < total) break;
        if (!HandleFrame(c, p, total)) break;
        pos += total;
    }
    if (!c.Open()) {
        std::vector<uint8_t>().swap(c.in);
        return;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(std::min(pos, c.in.size())));
    if (c.in.empty() && c.in.capacity() > kIdleBufferCapacity) std::vector<uint8_t>().swap(c.in);
}

void GatewaySimulator::Impl::Queue(Peer& c, const uint8_t* data, size_t length) {
    // Nothing follows the cut frame of a link that is about to close.
    if (!c.Open() || c.closeAfterFlush) return;
    if (c.outPos == c.out.size()) {
        c.out.clear();
        c.outPos = 0;
    } else if (c.outPos >= kCompactOutputAt && c.outPos * 2 >= c.out.size()) {
        c.out.erase(c.out.begin(), c.out.begin() + static_cast<long>(c.outPos));
        c.outPos = 0;
    }
    c.out.insert(c.out.end(), data, data + length);
    if (c.out.size() - c.outPos > kMaxQueuedOutput) Close(c, "client does not read its answers");
}

void GatewaySimulator::Impl::Flush(Peer& c, Clock::time_point now) {
    while (c.Open() && c.Pending()) {
        size_t n = c.out.size() - c.outPos;
        if (c.plan.pieceSize > 0) {
            if (now < c.nextPiece) return;
            n = std::min(n, c.plan.pieceSize);
        }
        long w = sock::SendSome(c.sock, c.out.data() + c.outPos, n);
        if (w == sock::kWouldBlock) return;
        if (w < 0) {
            Close(c, "send error");
            return;
        }
        if (pcap) pcap->ToClient(c.id, c.out.data() + c.outPos, static_cast<size_t>(w));
        c.outPos += static_cast<size_t>(w);
        c.lastWrite = now;
        if (c.outPos == c.out.size()) {
            c.out.clear();
            c.outPos = 0;
            if (c.out.capacity() > kIdleBufferCapacity) std::vector<uint8_t>().swap(c.out);
        }
        if (c.plan.pieceSize > 0) {
            c.nextPiece = now + std::chrono::microseconds(c.plan.pieceGapUs);
            return;
        }
    }
    if (c.Open() && !c.Pending() && c.closeAfterFlush) Close(c, "closed by fault plan");
}

void GatewaySimulator::Impl::Close(Peer& c, const std::string& reason, bool reset) {
    if (!c.Open()) return;
    if (pcap) pcap->Closed(c.id);
    if (reset)
        sock::Reset(c.sock);
    else
        sock::Close(c.sock);
    c.sock = sock::kInvalid;
    c.info.state = ClientState::Closed;
    c.info.marketData = false;
    c.info.loggedInFlows.clear();
    c.info.closeReason = reason;
    // A closed link keeps only its record, so that many short links in a
    // long run do not add up.
    // (The input buffer goes after the read that may still be in it.)
    std::vector<uint8_t>().swap(c.out);
    c.outPos = 0;
    c.held.clear();
    c.delayed.clear();
    c.seqFlow = 0;
    closed.push_back(c.id);
    closing.push_back(c.id);
    if (reason.empty())
        Log("client %d closed by the peer", c.id);
    else
        Log("client %d closed: %s", c.id, reason.c_str());
}

void GatewaySimulator::Impl::Timers(Clock::time_point now) {
    for (const auto& [id, c] : clients) {
        // Delayed order answers that are due, in order.
        while (c->Open() && !c->delayed.empty() && c->delayed.front().due <= now) {
            RecordedFrame f = std::move(c->delayed.front().frame);
            c->delayed.pop_front();
            AnswerOrder(*c, f);
            Flush(*c, now);
        }
    }
    if (cfg.idleHeartbeatMs > 0) {
        for (const auto& [id, c] : clients) {
            if (!c->Open() || c->plan.silent || c->Pending()) continue;
            if (now - c->lastWrite >= std::chrono::milliseconds(cfg.idleHeartbeatMs)) {
                SendHeartbeat(*c);
                Flush(*c, now);
            }
        }
    }
    FlowTimers(now);
    if (udp != sock::kInvalid && AnyMarketData() && now >= nextDatagram) {
        SendMarketData();
        int rate = std::max(1, cfg.udpDatagramsPerSecond);
        nextDatagram = now + std::chrono::microseconds(1000000 / rate);
    }
}

}  // namespace gwsim
