// Test programs use sockets of their own (listeners, the in-process
// simulator, the library's socket classes) before or without API_Init, and
// Winsock refuses every call until it is started. The start-up is counted,
// so this one stays in force across the library's own start and clean-up.
#include <winsock2.h>

namespace {

struct WinsockForTests {
    WinsockForTests() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockForTests() { WSACleanup(); }
};

const WinsockForTests g_winsock;

}  // namespace
