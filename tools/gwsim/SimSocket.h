#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/link/PlatformSocket.h"

// The simulator's socket calls: its own conventions (text addresses, a
// would-block result) over the project's one platform socket layer
// (net/link/PlatformSocket.h), which holds every system call.
namespace gwsim::sock {

using Handle = int;
inline constexpr Handle kInvalid = -1;

// Result of SendSome / RecvSome / RecvDatagram when the call would block.
inline constexpr long kWouldBlock = -2;

inline bool ToEndpoint(const std::string& address, uint16_t port, platform::Ipv4Endpoint* out) {
    out->port = port;
    return platform::ParseIpv4Strict(address.c_str(), &out->address);
}

// Opens a non-blocking listener on address:port (port 0 = ephemeral).
// 0 and the bound port, or the system error number.
inline int Listen(const std::string& address, uint16_t port, Handle* out, uint16_t* boundPort) {
    platform::Ipv4Endpoint at;
    if (!ToEndpoint(address, port, &at)) return EINVAL;
    return platform::Listen(at, 128, out, boundPort);
}
// One pending connection, non-blocking and with TCP no-delay, or kInvalid
// (see platform::Accept for `*shortage`).
inline Handle Accept(Handle listener, bool* shortage) {
    return platform::Accept(listener, shortage);
}

// A failed call that only has to wait: no data or no room right now.
inline long WouldBlockOr(long n) {
    if (n >= 0) return n;
    int err = platform::LastError();
    return platform::IsWouldBlock(err) || platform::IsInterrupted(err) ? kWouldBlock : -1;
}
// Bytes written (> 0), kWouldBlock, or -1 on error. Never raises a signal.
inline long SendSome(Handle s, const uint8_t* data, size_t length) {
    return WouldBlockOr(platform::SendSome(s, data, length));
}
// Bytes read (> 0), 0 when the peer closed, kWouldBlock, or -1 on error.
inline long RecvSome(Handle s, uint8_t* data, size_t length) {
    return WouldBlockOr(platform::RecvSome(s, data, length));
}
inline void Close(Handle s) {
    platform::CloseSocket(s);
}
// Closes with a reset (RST) instead of an orderly close.
inline void Reset(Handle s) {
    platform::ResetSocket(s);
}
// Shrinks the socket's receive buffer (used to show back-pressure sooner).
inline void SetReceiveBuffer(Handle s, int bytes) {
    platform::SetReceiveBuffer(s, bytes);
}

// A blocking connect to address:port, then non-blocking with TCP no-delay;
// kInvalid on failure. (For test clients of the simulator.)
inline Handle ConnectTcp(const std::string& address, uint16_t port) {
    platform::Ipv4Endpoint to;
    return ToEndpoint(address, port, &to) ? platform::ConnectTcp(to) : kInvalid;
}
// A non-blocking UDP socket bound to address:port (0 = ephemeral) and the
// bound port; kInvalid on failure. (For tests that receive the datagrams.)
inline Handle OpenUdpReceiver(const std::string& address, uint16_t* port) {
    platform::Ipv4Endpoint at;
    if (!ToEndpoint(address, *port, &at)) return kInvalid;
    Handle s = platform::OpenUdpReceiver(&at);
    if (s != kInvalid) *port = at.port;
    return s;
}
// One datagram: its length, kWouldBlock, or -1.
inline long RecvDatagram(Handle s, uint8_t* data, size_t length) {
    return WouldBlockOr(platform::RecvDatagram(s, data, length, 0));
}

// A UDP socket for sending datagrams; kInvalid on failure.
inline Handle OpenUdpSender() {
    return platform::OpenUdpSender();
}
inline bool SendDatagram(Handle s, const std::string& address, uint16_t port, const uint8_t* data,
                         size_t length) {
    platform::Ipv4Endpoint to;
    return ToEndpoint(address, port, &to) && platform::SendDatagram(s, to, data, length);
}

using PollEntry = platform::PollEntry;
// Waits until one entry is ready or the time-out (ms, -1 = none) passes.
// Number of ready entries, 0 on time-out, -1 on error.
inline int Wait(std::vector<PollEntry>& entries, int timeoutMs) {
    return platform::Poll(entries.data(), entries.size(), timeoutMs);
}

// A wake-up channel: Signal from any thread makes the read side readable.
using Waker = platform::Waker;
inline bool OpenWaker(Waker* waker) {
    return platform::OpenWaker(waker);
}
inline void Signal(const Waker& waker) {
    platform::SignalWaker(waker);
}
inline void Drain(const Waker& waker) {
    platform::DrainWaker(waker);
}
inline void CloseWaker(Waker* waker) {
    platform::CloseWaker(waker);
}

// Fills the buffer with bytes from the system's random source; false when it
// cannot be read. (Not a socket call: SimRandom_posix.cpp / _win.cpp.)
bool RandomBytes(uint8_t* out, size_t length);

}  // namespace gwsim::sock
