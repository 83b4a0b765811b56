#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The platform calls of the gateway simulator: non-blocking TCP and UDP
// sockets, a readiness wait over many sockets and a wake-up channel for the
// loop thread. One implementation file per platform.
namespace gwsim::sock {

using Handle = intptr_t;
inline constexpr Handle kInvalid = -1;

// Result of SendSome / RecvSome when the call would block.
inline constexpr long kWouldBlock = -2;

// Opens a non-blocking listener on address:port (port 0 = ephemeral).
// 0 and the bound port, or the system error number.
int Listen(const std::string& address, uint16_t port, Handle* out, uint16_t* boundPort);
// One pending connection, non-blocking and with TCP no-delay, or kInvalid
// when none is pending or it failed. `*shortage` tells a failure for lack of
// descriptors or buffers: the connection stays pending and the listener stays
// ready, so the caller waits a while before it tries again.
Handle Accept(Handle listener, bool* shortage);
// Bytes written (> 0), kWouldBlock, or -1 on error. Never raises a signal.
long SendSome(Handle s, const uint8_t* data, size_t length);
// Bytes read (> 0), 0 when the peer closed, kWouldBlock, or -1 on error.
long RecvSome(Handle s, uint8_t* data, size_t length);
void Close(Handle s);
// Closes with a reset (RST) instead of an orderly close: queued bytes are
// dropped and the peer's next receive fails.
void Reset(Handle s);
// Shrinks the socket's receive buffer (used to show back-pressure sooner).
void SetReceiveBuffer(Handle s, int bytes);

// A blocking connect to address:port, then non-blocking with TCP no-delay;
// kInvalid on failure. (For test clients of the simulator.)
Handle ConnectTcp(const std::string& address, uint16_t port);
// A non-blocking UDP socket bound to address:port (0 = ephemeral) and the
// bound port; kInvalid on failure. (For tests that receive the datagrams.)
Handle OpenUdpReceiver(const std::string& address, uint16_t* port);
// One datagram: its length, kWouldBlock, or -1.
long RecvDatagram(Handle s, uint8_t* data, size_t length);

// A UDP socket for sending datagrams; kInvalid on failure.
Handle OpenUdpSender();
bool SendDatagram(Handle s, const std::string& address, uint16_t port, const uint8_t* data,
                  size_t length);

struct PollEntry {
    Handle handle = kInvalid;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;  // also set on hang-up and errors, so a read reports them
    bool writable = false;
};
// Waits until one entry is ready or the time-out (ms, -1 = none) passes.
// Number of ready entries, 0 on time-out, -1 on error.
int Wait(std::vector<PollEntry>& entries, int timeoutMs);

// A wake-up channel: Signal from any thread makes the read side readable.
struct Waker {
    Handle readSide = kInvalid;
    Handle writeSide = kInvalid;
};
bool OpenWaker(Waker* waker);
void Signal(const Waker& waker);
void Drain(const Waker& waker);
void CloseWaker(Waker* waker);

// Fills the buffer with bytes from the system's random source; false when it
// cannot be read.
bool RandomBytes(uint8_t* out, size_t length);

}  // namespace gwsim::sock
