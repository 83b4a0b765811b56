#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/TraceFile.h"

class MsgPackage;

// The package trace: with NELU_TRACE naming a file at API_Init, every
// package the library sends and every package it delivers is appended there
// as one line (text, or JSON lines with NELU_TRACE_FORMAT=json): time,
// connection number, direction, PID and every field with id, type and value.
// Secrets are masked by role: key fields in every package, and the login
// request's text slots but the user id, wherever a gateway keeps the
// password; control characters of texts are escaped. The capture decoder
// writes its packages with the same formatter.
namespace package_trace {

enum class Direction : uint8_t { Out, In };
using Format = trace_file::Format;

// Gathers a line in a caller's buffer; when the buffer fills, what it holds
// goes to `flush` and gathering goes on (only a line longer than the buffer
// is written in more than one piece).
class LineBuffer {
  public:
    using FlushFn = void (*)(void* ctx, const char* data, size_t length);
    LineBuffer(char* buffer, size_t capacity, FlushFn flush, void* ctx)
        : m_buf(buffer), m_cap(capacity), m_flush(flush), m_ctx(ctx) {}

    // Inline for the short pieces a line is made of: a literal's length is
    // known where it is written, and the copy is a few moves.
    void Put(const char* s, size_t n) {
        if (n <= m_cap - m_len) [[likely]] {
            std::memcpy(m_buf + m_len, s, n);
            m_len += n;
            return;
        }
        PutSlow(s, n);
    }
    void Put(const char* s) { Put(s, std::strlen(s)); }
    void Put(char c) {
        if (m_len == m_cap) Flush();
        m_buf[m_len++] = c;
    }
    void PutInt(long long v);
    void Flush();
    // Room for `n` bytes written in place (flushing first when needed), or
    // null when the buffer is smaller than that; Commit adds those written.
    char* Room(size_t n) {
        if (n > m_cap - m_len) {
            Flush();
            if (n > m_cap) return nullptr;
        }
        return m_buf + m_len;
    }
    void Commit(size_t n) { m_len += n; }

  private:
    void PutSlow(const char* s, size_t n);
    char* m_buf;
    size_t m_cap;
    size_t m_len = 0;
    FlushFn m_flush;
    void* m_ctx;
};

struct LineHead {
    int64_t sec = 0;  // UTC seconds since 1970
    long usec = 0;
    int conn = 0;
    Direction dir = Direction::Out;
};

// Writes `pkg` as one line ending in '\n' (LineBuffer::Flush is left to the
// caller).
void FormatPackage(LineBuffer& out, const LineHead& head, const MsgPackage& pkg, Format format);
// Writes the value of a JSON string (without quotes): UTF-8 passes, other
// bytes and control characters are escaped.
void PutJsonText(LineBuffer& out, const char* s, size_t n);
// The same escaping in the form of text lines (\xNN for a byte).
void PutLineText(LineBuffer& out, const char* s, size_t n);
// True when field `id` of a package of `pid` is shown masked: the key
// fields in any package, the login request's text slots but the user id.
// The Wireshark dissector's tables are written from the same answer.
bool IsMasked(long pid, unsigned short id);
// Writes "YYYY-MM-DDTHH:MM:SS.uuuuuuZ".
void PutUtcTime(LineBuffer& out, int64_t sec, long usec);

// Whether field `id` of a package of `pid` sits in a one-byte character
// member of the records that package travels in. The trace then shows an int
// there with its character beside it ("74:int=48('0')"). The message layer,
// which knows the records, provides it; until it does, no field is.
using CharacterMemberFn = bool (*)(int pid, unsigned short id);
void SetCharacterMembers(CharacterMemberFn fn);

// ---- The trace of the send and delivery paths ----

void TraceSlow(Direction dir, int conn, const MsgPackage& pkg);
// The hook of the send and delivery paths: one predictable branch while off.
inline void Trace(Direction dir, int conn, const MsgPackage& pkg) {
    if (trace_file::g_on.load(std::memory_order_relaxed)) [[unlikely]]
        TraceSlow(dir, conn, pkg);
}

}  // namespace package_trace
