#include "frame/EventLog.h"

#include <cstdio>
#include <cstring>

#include "frame/PlatformClock.h"
#include "frame/TextSafety.h"

EventLog g_log;
int EventLog::m_logSN = 1;

namespace {

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// True when the message holds anything EscapeControls changes: a control,
// or any byte above ASCII (UTF-8 passes, C1 controls and line separators
// do not).
bool NeedsEscape(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (IsControl(c) || c >= 0x80) return true;
    }
    return false;
}

}  // namespace

size_t EventLog::EscapeControls(const char* in, size_t len, char* out, size_t size) {
    if (size == 0) return 0;
    static const char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    size_t n = 0;
    for (size_t i = 0; i < len;) {
        const unsigned char c = p[i];
        char esc[8];
        size_t k = 0;
        size_t used = 1;
        if (c == '\n' || c == '\r' || c == '\t') {
            esc[k++] = '\\';
            esc[k++] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else if (IsControl(c) || text_safety::IsC1Byte(c)) {
            // A C1 byte reaches here only outside a valid UTF-8 sequence.
            esc[k++] = '\\';
            esc[k++] = 'x';
            esc[k++] = kHex[c >> 4];
            esc[k++] = kHex[c & 15];
        } else if (size_t seq = c >= 0x80 ? text_safety::Utf8Length(p + i, len - i) : 0; seq > 0) {
            used = seq;
            const uint32_t cp = text_safety::CodePoint(p + i, seq);
            if (text_safety::IsControlCodePoint(cp)) {
                esc[k++] = '\\';
                esc[k++] = 'u';
                for (int shift = 12; shift >= 0; shift -= 4) esc[k++] = kHex[cp >> shift & 15];
            } else {
                for (size_t j = 0; j < seq; ++j) esc[k++] = static_cast<char>(p[i + j]);
            }
        } else {
            esc[k++] = static_cast<char>(c);
        }
        // An escape, or a character, is written whole or not at all.
        if (n + k >= size) break;
        for (size_t j = 0; j < k; ++j) out[n++] = esc[j];
        i += used;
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
    // character in them (C1 controls and line separators included) is
    // written escaped, so that one event stays one line and no text can
    // forge a line of its own or steer a terminal.
    const size_t kept = std::strlen(message);
    char escaped[kMessageLimit];
    const char* text = message;
    if (NeedsEscape(message, kept)) {
        EscapeControls(message, kept, escaped, kMessageLimit - 1);
        text = escaped;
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
