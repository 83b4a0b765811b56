#pragma once

// Every export body runs inside Guard: no exception may cross the C boundary.
// An unexpected exception yields the export's neutral result.
template <typename R, typename F>
inline R Guard(R onException, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onException;
    }
}

template <typename F>
inline void GuardVoid(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}
