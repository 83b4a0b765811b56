/*
 * Starts Winsock, requesting version 2.2, and releases it again; each successful WSAStartup needs
 * its own WSACleanup.
 */
#include <winsock2.h>

#include "frame/EventLog.h"
#include "frame/PlatformInit.h"

namespace platform {

bool StartNetworking() {
    WSADATA data{};
    const int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) {
        LogEvent(0, "WSAStartup error :%d", rc);
        return false;
    }
    return true;
}

void StopNetworking() {
    WSACleanup();
}

}  // namespace platform
