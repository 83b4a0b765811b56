#include "frame/EventLog.h"

#include <cstdio>
#include <cstring>

#include "frame/PlatformClock.h"

EventLog g_log;
int EventLog::m_logSN = 1;

namespace {

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

}  // namespace

size_t EventLog::EscapeControls(const char* in, size_t len, char* out, size_t size) {
    if (size == 0) return 0;
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        char esc[5];
        size_t k = 0;
        if (!IsControl(c)) {
            esc[k++] = static_cast<char>(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            esc[k++] = '\\';
            esc[k++] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else {
            static const char kHex[] = "0123456789abcdef";
            esc[k++] = '\\';
            esc[k++] = 'x';
            esc[k++] = kHex[c >> 4];
            esc[k++] = kHex[c & 15];
        }
        // An escape is written whole or not at all.
        if (n + k >= size) break;
        for (size_t j = 0; j < k; ++j) out[n++] = esc[j];
    }
    out[n] = '\0';
    return n;
}

EventLog::~EventLog() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_file.is_open()) {
        m_file.flush();
        m_file.close();
    }
}

bool EventLog::InitLog(const char* dir) {
    platform::WallTime now;
    std::tm local{};
    platform::ReadWallClock(&now);
    platform::ToLocalCalendar(now.sec, &local);

    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (dir == nullptr) return false;

    const char sep = platform::PathSeparator();
    const size_t dirLen = std::strlen(dir);
    const bool endsWithSep = dirLen > 0 && dir[dirLen - 1] == sep;
    char date[64];
    std::snprintf(date, sizeof date, "ftdapi%04d%02d%02d.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    std::string name(dir);
    if (!endsWithSep) name.push_back(sep);
    name += date;

    m_logSN = 1;
    if (m_file.is_open()) m_file.close();
    m_file.clear();
    // Binary: a line ends in one newline on every platform.
    m_file.open(name, std::ios::out | std::ios::app | std::ios::binary);
    if (m_file.is_open()) {
        m_file.clear();
        m_fileName = name;
    } else {
        m_file.setstate(std::ios::failbit);
    }
    return m_file.is_open();
}

void EventLog::LogEvent(int oid, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    LogEventV(oid, fmt, args);
    va_end(args);
}

void EventLog::LogEventV(int oid, const char* fmt, va_list args) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_file.is_open() || fmt == nullptr) return;

    char message[kMessageLimit];
    const int len = std::vsnprintf(message, kMessageLimit - 1, fmt, args);
    if (len <= 0) return;
    // Texts from the peer or the caller end up in messages: a control
    // character in them is written escaped, so that one event stays one
    // line and no text can forge a line of its own.
    const size_t kept = std::strlen(message);
    char escaped[kMessageLimit];
    const char* text = message;
    for (size_t i = 0; i < kept; ++i) {
        if (IsControl(static_cast<unsigned char>(message[i]))) {
            EscapeControls(message, kept, escaped, kMessageLimit - 1);
            text = escaped;
            break;
        }
    }

    platform::WallTime now;
    std::tm local{};
    platform::ReadWallClock(&now);
    platform::ToLocalCalendar(now.sec, &local);

    const int sn = m_logSN++;
    char line[kLineLimit];
    int lineLen = std::snprintf(line, sizeof line,
                                "[%06d--%02d-%02d %02d:%02d:%02d.%09ld--OID:%d--TID:%lu][%s]", sn,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec, now.nsec, oid, platform::CurrentThreadId(), text);
    if (lineLen < 0) return;
    if (lineLen >= static_cast<int>(sizeof line)) lineLen = sizeof line - 1;
    line[lineLen++] = '\n';
    m_file.write(line, lineLen);
    m_file.flush();
}

void EventLog::FlushLogfile() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_file.is_open()) m_file.flush();
}

void EventLog::CloseLogfile() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_file.close();
}

bool EventLog::IsOpen() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_file.is_open();
}

std::string EventLog::FileName() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_fileName;
}

void LogEvent(int oid, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    g_log.LogEventV(oid, fmt, args);
    va_end(args);
}
