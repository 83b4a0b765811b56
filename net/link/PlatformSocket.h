#pragma once

#include <cstddef>
#include <cstdint>

// The operating system's IPv4 socket calls: what SocketStream and SocketDgram
// need, and the listening, accepting and polling side that the gateway
// simulator, the tests' own peers and the benchmarks use. One implementation
// file per platform; everything above this header is the same on every
// platform. The library, the simulator and the tests' peers make no socket
// call of the system outside these files.
namespace platform {

// An IPv4 endpoint: address in network byte order, port in host order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

// Socket creation; -1 on failure.
int OpenTcpSocket();
int OpenUdpSocket();

// Releases the descriptor.
void CloseSocket(int fd);
// Ends both directions at once so that every thread blocked on the socket
// wakes up; the descriptor itself stays valid until CloseSocket.
void ShutdownSocket(int fd);

// True on success.
bool SetNonBlocking(int fd, bool on);

// The classic dotted-decimal conversion without name lookup; text that is
// not an address gives the all-ones address.
uint32_t ParseIpv4(const char* text);

// Starts a connect to the endpoint: 0 connected at once, else the error
// number of the attempt.
int StartConnect(int fd, const Ipv4Endpoint& to);
// The connect has been started and is still running.
bool IsConnectPending(int error);

// Waits until `fd` is writable (readable) or `waitMs` milliseconds pass; a
// wait of 0 has no limit. 1 = the descriptor is ready, 0 = time-out,
// -1 = the wait failed.
int WaitWritable(int fd, int waitMs);
int WaitReadable(int fd, int waitMs);
// Reads the socket's pending error into `*error`; false when the read fails.
bool PendingError(int fd, int* error);

// One send or receive on a stream socket that never raises a broken-pipe
// signal: the byte count, or -1 with the reason in LastError().
long SendSome(int fd, const void* data, size_t length);
long RecvSome(int fd, void* buffer, size_t size);
// Prepares a connected stream socket for RecvWaiting with this wait (ms,
// > 0). SendSome, RecvSome and the readiness waits on it keep their
// behaviour. True on success.
bool UseWaitingReceives(int fd, int waitMs);
// One receive that waits up to the `waitMs` given to UseWaitingReceives for
// data to arrive: the byte count, 0 when the peer ended the link, or -1
// with the reason in LastError() (would-block when nothing arrived).
long RecvWaiting(int fd, void* buffer, size_t size, int waitMs);
// One datagram; the flags are passed on where the platform takes them.
long RecvDatagram(int fd, void* buffer, size_t size, int flags);

// The error number of the last failed call on this thread.
int LastError();
// Classes of error numbers that the callers treat alike.
bool IsWouldBlock(int error);  // no data or no room right now
bool IsInterrupted(int error);
bool IsNoBuffers(int error);
bool IsConnectionReset(int error);  // the peer reset or aborted the link

// Socket options: 0 on success, -1 on failure (error in LastError()).
int SetNoDelay(int fd);
int SetKeepAliveOn(int fd);
// The keep-alive values a new connection starts with, in the units
// SetKeepAliveTimes takes on this platform (idle, interval, probe count).
struct KeepAliveDefaults {
    int idle;
    int interval;
    int count;
};
KeepAliveDefaults DefaultKeepAlive();
// Keep-alive idle time, probe interval and probe count in the platform's
// units: 0 when every value was applied, else the error number.
int SetKeepAliveTimes(int fd, int idle, int interval, int count);
int SetReceiveBuffer(int fd, int bytes);
// Receive time-out of a blocking socket.
int SetReceiveTimeoutSeconds(int fd, int seconds);
int BindAnyAddress(int fd, uint16_t port);
// Joins the group (network order) on the default interface.
int JoinMulticast(int fd, uint32_t group);
int LocalEndpoint(int fd, Ipv4Endpoint* out);

// --- Peers: listeners, many-socket waits, wake-ups -------------------------
// The library itself uses none of these. They start the platform's sockets
// themselves where it needs a start, so a program may use them before (or
// without) API_Init.

// The dotted-decimal form of an address; false when `text` is not one.
bool ParseIpv4Strict(const char* text, uint32_t* address);

// 127.0.0.1 at `port`: where the simulator and the tests' and benchmarks'
// peers listen and are reached.
inline Ipv4Endpoint LoopbackEndpoint(uint16_t port) {
    Ipv4Endpoint at;
    ParseIpv4Strict("127.0.0.1", &at.address);
    at.port = port;
    return at;
}

// A non-blocking listener on the endpoint (port 0 = ephemeral) that keeps
// its port to itself: 0 and the descriptor and bound port, else the error
// number.
int Listen(const Ipv4Endpoint& at, int backlog, int* out, uint16_t* boundPort);
// One pending connection, non-blocking and with TCP no-delay, or -1 when
// none is pending or it failed. `*shortage` tells a failure for lack of
// descriptors or buffers: the connection stays pending and the listener
// stays ready, so the caller waits a while before it tries again.
int Accept(int listener, bool* shortage);
// A blocking connect, then non-blocking with TCP no-delay; -1 on failure.
int ConnectTcp(const Ipv4Endpoint& to);
// Closes with a reset instead of an orderly close: queued bytes are dropped
// and the peer's next receive fails.
void ResetSocket(int fd);
// A non-blocking UDP socket bound to the endpoint (port 0 = ephemeral),
// whose port is updated to the bound one; -1 on failure.
int OpenUdpReceiver(Ipv4Endpoint* at);
// A non-blocking UDP socket for sending; -1 on failure.
int OpenUdpSender();
// One whole datagram to the endpoint; false when it was not sent whole.
bool SendDatagram(int fd, const Ipv4Endpoint& to, const void* data, size_t length);

// One socket of a many-socket wait.
struct PollEntry {
    int fd = -1;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;  // also set on hang-up and errors, so a read reports them
    bool writable = false;
};
// Waits until one entry is ready or `timeoutMs` passes (-1 = no limit).
// Number of ready entries, 0 on time-out or interruption, -1 on error.
int Poll(PollEntry* entries, size_t count, int timeoutMs);

// A wake-up channel for a thread that waits in Poll: SignalWaker from any
// thread makes the read side readable until DrainWaker.
struct Waker {
    int readSide = -1;
    int writeSide = -1;
};
bool OpenWaker(Waker* waker);
void SignalWaker(const Waker& waker);
void DrainWaker(const Waker& waker);
void CloseWaker(Waker* waker);

}  // namespace platform
