// Windows has no termination signals: console control events (Ctrl+C,
// Ctrl+Break, closing the console, log-off, shut-down) ask the simulator to
// stop instead, and are reported as the nearest signal numbers.
#include <windows.h>

#include <csignal>

#include "tools/gwsim/SimSignal.h"

namespace gwsim::sig {

namespace {

HANDLE g_stopEvent = nullptr;
volatile LONG g_signal = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    LONG sig = 0;
    switch (event) {
        case CTRL_C_EVENT:
            sig = SIGINT;
            break;
        case CTRL_BREAK_EVENT:
            sig = SIGBREAK;
            break;
        default:
            sig = SIGTERM;
            break;
    }
    InterlockedCompareExchange(&g_signal, sig, 0);
    SetEvent(g_stopEvent);
    return TRUE;
}

}  // namespace

void BlockTerminationSignals() {
    if (g_stopEvent == nullptr) g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int WaitForTerminationSignal() {
    if (g_stopEvent == nullptr) BlockTerminationSignals();
    WaitForSingleObject(g_stopEvent, INFINITE);
    return static_cast<int>(InterlockedCompareExchange(&g_signal, 0, 0));
}

}  // namespace gwsim::sig
