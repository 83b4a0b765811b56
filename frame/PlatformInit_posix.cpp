/*
 * POSIX sockets need no process-wide start-up, so starting succeeds and stopping does nothing.
 */
#include "frame/PlatformInit.h"

namespace platform {

bool StartNetworking() {
    return true;
}
void StopNetworking() {}

}  // namespace platform
