#pragma once

#include <cstdarg>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <string>

// The process-wide text log. One line per event, each flushed before
// LogEvent returns; nothing is written while the log is closed. Any thread
// may log, also while holding any other lock of the library: the log's lock
// is always the innermost.
class EventLog {
  public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Opens <dir>[/]ftdapiYYYYMMDD.log for appending and restarts the serial
    // numbers at 1. False for a null directory or a file that cannot open.
    bool InitLog(const char* dir);

    // printf-style; `oid` is the connection number, 0 for the library itself.
    void LogEvent(int oid, const char* fmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    void LogEventV(int oid, const char* fmt, va_list args);

    void FlushLogfile();
    void CloseLogfile();

    bool IsOpen();
    // The path of the file the last successful InitLog opened.
    std::string FileName();

    // Copies `len` bytes of `in` into `out` (room for `size` bytes, NUL
    // included) with every control character written as an escape: \n, \r,
    // \t, else \xHH, a byte 0x80-0x9F outside UTF-8 as \xHH too, and the
    // UTF-8 forms of U+0080-U+009F, U+2028 and U+2029 as \uHHHH; other UTF-8
    // passes. Stops before an escape that would not fit; returns the length
    // written.
    static size_t EscapeControls(const char* in, size_t len, char* out, size_t size);

    static constexpr int kMessageLimit = 1024;  // message buffer, 1022 characters kept
    static constexpr int kLineLimit = 1280;     // whole line, 1279 characters kept

  private:
    std::ofstream m_file;
    std::recursive_mutex m_lock;
    std::string m_fileName;
    static int m_logSN;
};

extern EventLog g_log;

// Writes one line to g_log; the way every part of the library logs.
void LogEvent(int oid, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
