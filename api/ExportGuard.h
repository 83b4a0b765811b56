#pragma once

#include <exception>

#include "frame/EventLog.h"

// Every export body runs inside Guard: no exception may cross the C boundary.
// An unexpected exception is logged with the export's name (pass __func__)
// and yields the result given for it, which names what failed.
inline void LogExportException(const char* exportName) noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            LogEvent(0, "Exception in %s: %s", exportName, e.what());
        } catch (...) {
            LogEvent(0, "Exception in %s", exportName);
        }
    } catch (...) {
        // Logging failed as well; the result still reports the failure.
    }
}

template <typename R, typename F>
inline R Guard(const char* exportName, R onException, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        LogExportException(exportName);
        return onException;
    }
}

template <typename F>
inline void GuardVoid(const char* exportName, F&& body) noexcept {
    try {
        body();
    } catch (...) {
        LogExportException(exportName);
    }
}
