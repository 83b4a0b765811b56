#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

// What a connection can tell its caller about failures, beyond the result
// codes: why its last link closed, and the last failure with the text that
// explains it (a refusal text of the gateway, the system error of a failed
// connect, ...). Read by the caller through the nelu_ extensions.
//
// Header-only: the connection owns it and the session reaches it through
// its host, and neither library should need the other for it.
//
// Threads: any thread notes (the receive loop, callers' threads, the
// market-data thread) and any thread reads; one small mutex guards both
// records. Nothing of it is on a hot path: only failures are noted.
class LinkReport {
  public:
    static constexpr int kTextSize = 512;

    // Starts a new link: the close reason of the previous link stays
    // readable, but the first close of this link will replace it.
    void LinkOpened();
    // The first cause noted for a link's close wins (a send that fails and
    // then closes the link is a failed send, not a close by the caller).
    void NoteClose(int reason, const char* fmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    void NoteFailure(int code, const char* fmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    // The reason code (0 = no link closed yet) / the last failure's code
    // (0 = none); the text into `text` (NUL-terminated, cut to size - 1)
    // when `text` is given and `size` is positive.
    int CloseReason(char* text, int size);
    int LastFailure(char* text, int size);
    // The text of the close reason of the current link, "" while none was
    // noted (for the texts of failures that the close caused).
    void CurrentCloseText(char* text, int size);

  private:
    struct Note {
        int code = 0;
        char text[kTextSize] = {};
    };
    static void Store(Note& note, int code, const char* fmt, va_list args);
    static int Read(const Note& note, char* text, int size);

    std::mutex m_lock;
    Note m_close;
    bool m_closeNoted = false;  // for the current link
    Note m_failure;
};

inline void LinkReport::Store(Note& note, int code, const char* fmt, va_list args) {
    note.code = code;
    if (std::vsnprintf(note.text, sizeof note.text, fmt, args) < 0) note.text[0] = '\0';
}

inline int LinkReport::Read(const Note& note, char* text, int size) {
    if (text != nullptr && size > 0) {
        const size_t n = std::min(std::strlen(note.text), static_cast<size_t>(size - 1));
        std::memcpy(text, note.text, n);
        text[n] = '\0';
    }
    return note.code;
}

inline void LinkReport::LinkOpened() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_closeNoted = false;
}

inline void LinkReport::NoteClose(int reason, const char* fmt, ...) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_closeNoted) return;
    m_closeNoted = true;
    va_list args;
    va_start(args, fmt);
    Store(m_close, reason, fmt, args);
    va_end(args);
}

inline void LinkReport::NoteFailure(int code, const char* fmt, ...) {
    std::lock_guard<std::mutex> lock(m_lock);
    va_list args;
    va_start(args, fmt);
    Store(m_failure, code, fmt, args);
    va_end(args);
}

inline int LinkReport::CloseReason(char* text, int size) {
    std::lock_guard<std::mutex> lock(m_lock);
    return Read(m_close, text, size);
}

inline int LinkReport::LastFailure(char* text, int size) {
    std::lock_guard<std::mutex> lock(m_lock);
    return Read(m_failure, text, size);
}

inline void LinkReport::CurrentCloseText(char* text, int size) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_closeNoted) {
        Read(m_close, text, size);
    } else if (text != nullptr && size > 0) {
        text[0] = '\0';
    }
}
