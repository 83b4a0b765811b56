// The package trace: one line per package sent or delivered, written from the
// calling thread into a buffer of that thread and appended to the trace file
// with one write, so connections share nothing but the file.
#include "package/PackageTrace.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "frame/PlatformClock.h"
#include "frame/TextSafety.h"
#include "package/MsgPackage.h"
#include "package/SecretFields.h"

namespace package_trace {

namespace {

constexpr size_t kThreadBufferSize = 32768;
const char kHex[] = "0123456789abcdef";

// Masked by role: the key material of the link negotiation and the login
// answer in whatever package it is, and in the login request (sent first as
// the negotiation request on an enciphered link) every text slot of its
// record but the user id, since a gateway may read the password from any
// of them. The same ids elsewhere (the gateway's name in field 150 of the
// login answer, an order's field 146) are plain values. The fields the
// packages cleanse from memory are the same ones.
constexpr bool MaskedByRole(long pid, uint16_t id) {
    return secret_fields::IsSecret(pid, id);
}
static_assert(MaskedByRole(22, 150) && MaskedByRole(0, 186) && MaskedByRole(0, 2) &&
              MaskedByRole(65558, 7));
static_assert(!MaskedByRole(22, 221) && !MaskedByRole(65558, 150) && !MaskedByRole(3, 146));

std::atomic<CharacterMemberFn> g_characterMembers{nullptr};

const char* TypeName(int type) {
    switch (type) {
        case NELU_FT_CHAR:
            return "char";
        case NELU_FT_INT:
            return "int";
        case NELU_FT_STRING:
            return "string";
        case NELU_FT_DOUBLE:
            return "double";
        case NELU_FT_DATETIME:
            return "datetime";
        case NELU_FT_INT64:
            return "int64";
        default:
            return "none";
    }
}

void PutHexByte(LineBuffer& out, const char* prefix, unsigned char c) {
    out.Put(prefix);
    out.Put(kHex[c >> 4]);
    out.Put(kHex[c & 15]);
}

// Printable ASCII and UTF-8 as they are, quotes and backslashes escaped;
// other bytes (controls, and bytes that are not UTF-8, as in texts of the
// GBK build) as `prefix` and two hex digits: \xNN in text lines, the code
// point of the byte (\u00NN) in JSON. The UTF-8 forms of the C1 controls
// and of the line and paragraph separators are written as \uNNNN in both.
void PutEscapedText(LineBuffer& out, const char* s, size_t n, const char* prefix) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out.Put('\\');
            out.Put(static_cast<char>(c));
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            // A run of bytes that pass as they are, in one piece.
            size_t j = i + 1;
            while (j < n && p[j] >= 0x20 && p[j] < 0x7F && p[j] != '"' && p[j] != '\\') ++j;
            out.Put(s + i, j - i);
            i = j;
        } else if (size_t len = c >= 0x80 ? text_safety::Utf8Length(p + i, n - i) : 0; len > 0) {
            const uint32_t cp = text_safety::CodePoint(p + i, len);
            if (text_safety::IsControlCodePoint(cp)) {
                out.Put("\\u");
                for (int shift = 12; shift >= 0; shift -= 4) out.Put(kHex[cp >> shift & 15]);
            } else {
                out.Put(s + i, len);
            }
            i += len;
        } else {
            PutHexByte(out, prefix, c);
            ++i;
        }
    }
}

// The digits of `v`, at least `width` of them (leading zeros), at `p`; as
// printf's "%0*u" writes them, without its format parsing. Returns the end.
char* PutPadded(char* p, unsigned long long v, int width) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* d = end;
    do {
        *--d = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int n = static_cast<int>(end - d); n < width; ++n) *p++ = '0';
    std::memcpy(p, d, static_cast<size_t>(end - d));
    return p + (end - d);
}

void PutDateTime(LineBuffer& out, const tagDateTime& dt) {
    // "%04u-%02u-%02u %02u:%02u:%02u.%06u", written in place when there is room
    char local[64];
    char* const room = out.Room(sizeof local);
    char* const text = room != nullptr ? room : local;
    char* p = PutPadded(text, dt.year, 4);
    *p++ = '-';
    p = PutPadded(p, dt.month, 2);
    *p++ = '-';
    p = PutPadded(p, dt.day, 2);
    *p++ = ' ';
    p = PutPadded(p, dt.hour, 2);
    *p++ = ':';
    p = PutPadded(p, dt.minute, 2);
    *p++ = ':';
    p = PutPadded(p, dt.second, 2);
    *p++ = '.';
    p = PutPadded(p, dt.microsecond, 6);
    if (room != nullptr)
        out.Commit(static_cast<size_t>(p - text));
    else
        out.Put(text, static_cast<size_t>(p - text));
}

struct FieldWriter {
    LineBuffer& out;
    const MsgPackage& pkg;
    Format format;
    bool first = true;

    void Text(const char* s, size_t n) {
        out.Put('"');
        PutEscapedText(out, s, n, format == Format::Json ? "\\u00" : "\\x");
        out.Put('"');
    }

    void Value(unsigned short id, int type) {
        switch (type) {
            case NELU_FT_CHAR: {
                const char c = pkg.GFChar(id, 0);
                Text(&c, 1);
                break;
            }
            case NELU_FT_INT:
            case NELU_FT_INT64:
                out.PutInt(pkg.GFInt64(id, 0));
                break;
            case NELU_FT_DOUBLE: {
                int prec = 0;
                const double v = pkg.GFDouble(id, &prec, 0.0);
                char text[400];
                if (!std::isfinite(v)) {
                    const int n = std::snprintf(text, sizeof text, "%g", v);
                    Text(text, static_cast<size_t>(n));
                } else if (const auto r =
                               prec >= 0 && prec <= 60
                                   ? std::to_chars(text, text + sizeof text, v,
                                                   std::chars_format::fixed, prec)
                                   : std::to_chars_result{text, std::errc::invalid_argument};
                           r.ec == std::errc{}) {
                    // The bytes of "%.*f", without printf's format parsing.
                    out.Put(text, static_cast<size_t>(r.ptr - text));
                } else {
                    const int n = std::snprintf(text, sizeof text, "%.*f", prec, v);
                    out.Put(text, std::min(static_cast<size_t>(n), sizeof text - 1));
                }
                break;
            }
            case NELU_FT_DATETIME: {
                tagDateTime dt{};
                pkg.GFDateTime(id, &dt);
                out.Put('"');
                PutDateTime(out, dt);
                out.Put('"');
                break;
            }
            case NELU_FT_STRING: {
                if (const PkgField* cell = pkg.FindField(id); cell != nullptr &&
                                                              cell->GetType() == NELU_FT_STRING &&
                                                              pkg.GetSpecField(id) == nullptr) {
                    Text(cell->Text(), cell->Length());
                } else {
                    // A record slot's text: at most the record's size.
                    char text[MsgPackage::kRecordAreaSize];
                    const int n = pkg.GFString(id, text, sizeof text);
                    Text(text, n > 0 ? static_cast<size_t>(n) : 0);
                }
                break;
            }
            default:
                out.Put("null");
                break;
        }
    }

    // The character of an int in a character member, or -1.
    int CharacterOf(unsigned short id, int type) const {
        if (type != NELU_FT_INT) return -1;
        const long long v = pkg.GFInt64(id, 0);
        if (v < 0 || v > 0xFF) return -1;
        const CharacterMemberFn isCharacter = g_characterMembers.load(std::memory_order_acquire);
        return isCharacter != nullptr && isCharacter(pkg.m_pid, id) ? static_cast<int>(v) : -1;
    }

    void Field(unsigned short id) {
        const int type = pkg.GetFieldType(id);
        const bool masked = MaskedByRole(pkg.m_pid, id);
        const int character = masked ? -1 : CharacterOf(id, type);
        if (format == Format::Json) {
            out.Put(first ? "{\"id\":" : ",{\"id\":");
            out.PutInt(id);
            out.Put(",\"type\":\"");
            out.Put(TypeName(type));
            if (masked) {
                out.Put("\",\"masked\":true}");
            } else {
                out.Put("\",\"value\":");
                Value(id, type);
                if (character >= 0) {
                    const char c = static_cast<char>(character);
                    out.Put(",\"char\":");
                    Text(&c, 1);
                }
                out.Put('}');
            }
        } else {
            out.Put(' ');
            out.PutInt(id);
            out.Put(':');
            out.Put(TypeName(type));
            out.Put('=');
            if (masked) {
                out.Put("***");
            } else {
                Value(id, type);
                if (character >= 0) {
                    const char c = static_cast<char>(character);
                    out.Put("('");
                    PutEscapedText(out, &c, 1, "\\x");
                    out.Put("')");
                }
            }
        }
        first = false;
    }
};

}  // namespace

void SetCharacterMembers(CharacterMemberFn fn) {
    g_characterMembers.store(fn, std::memory_order_release);
}

namespace {

struct ThreadBuffer {
    std::unique_ptr<char[]> data;
};
thread_local ThreadBuffer t_buffer;

void WriteOut(void*, const char* data, size_t length) {
    trace_file::Write(data, length);
}

}  // namespace

// ---- LineBuffer ---------------------------------------------------------------------

void LineBuffer::PutSlow(const char* s, size_t n) {
    while (n > 0) {
        if (m_len == m_cap) Flush();
        const size_t k = std::min(n, m_cap - m_len);
        std::memcpy(m_buf + m_len, s, k);
        m_len += k;
        s += k;
        n -= k;
    }
}

void LineBuffer::PutInt(long long v) {
    unsigned long long u =
        v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    size_t n = v < 0 ? 2 : 1;
    for (unsigned long long x = u; x >= 10; x /= 10) ++n;
    char local[24];
    char* const room = Room(n);
    char* p = (room != nullptr ? room : local) + n;
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    if (room != nullptr)
        Commit(n);
    else
        PutSlow(local, n);
}

void LineBuffer::Flush() {
    if (m_len > 0) m_flush(m_ctx, m_buf, m_len);
    m_len = 0;
}

// ---- Formatting ---------------------------------------------------------------------

bool IsMasked(long pid, unsigned short id) {
    return MaskedByRole(pid, id);
}

void PutJsonText(LineBuffer& out, const char* s, size_t n) {
    PutEscapedText(out, s, n, "\\u00");
}

void PutLineText(LineBuffer& out, const char* s, size_t n) {
    PutEscapedText(out, s, n, "\\x");
}

void PutUtcTime(LineBuffer& out, int64_t sec, long usec) {
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    int64_t days = sec >= 0 ? sec / 86400 : -((-sec + 86399) / 86400);
    const int64_t rem = sec - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    if (year < 0 || usec < 0) {  // printf's sign and padding rules
        const int n = std::snprintf(
            text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06ldZ",
            static_cast<long long>(year), static_cast<long long>(month),
            static_cast<long long>(day), static_cast<long long>(rem / 3600),
            static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60), usec);
        out.Put(text, std::min(static_cast<size_t>(n), sizeof text - 1));
        return;
    }
    // Every line's time stamp: the same digits without printf, in place when
    // there is room.
    char* const room = out.Room(sizeof text);
    char* const start = room != nullptr ? room : text;
    char* p = PutPadded(start, static_cast<unsigned long long>(year), 4);
    *p++ = '-';
    p = PutPadded(p, static_cast<unsigned long long>(month), 2);
    *p++ = '-';
    p = PutPadded(p, static_cast<unsigned long long>(day), 2);
    *p++ = 'T';
    p = PutPadded(p, static_cast<unsigned long long>(rem / 3600), 2);
    *p++ = ':';
    p = PutPadded(p, static_cast<unsigned long long>(rem / 60 % 60), 2);
    *p++ = ':';
    p = PutPadded(p, static_cast<unsigned long long>(rem % 60), 2);
    *p++ = '.';
    p = PutPadded(p, static_cast<unsigned long long>(usec), 6);
    *p++ = 'Z';
    if (room != nullptr)
        out.Commit(static_cast<size_t>(p - start));
    else
        out.Put(start, static_cast<size_t>(p - start));
}

void FormatPackage(LineBuffer& out, const LineHead& head, const MsgPackage& pkg, Format format) {
    const char* dir = head.dir == Direction::Out ? "out" : "in";
    FieldWriter fields{out, pkg, format};
    auto visit = [](void* ctx, unsigned short id) { static_cast<FieldWriter*>(ctx)->Field(id); };
    if (format == Format::Json) {
        out.Put("{\"time\":\"");
        PutUtcTime(out, head.sec, head.usec);
        out.Put("\",\"conn\":");
        out.PutInt(head.conn);
        out.Put(",\"dir\":\"");
        out.Put(dir);
        out.Put("\",\"pid\":");
        out.PutInt(pkg.m_pid);
        out.Put(",\"fields\":[");
        pkg.VisitFieldIds(visit, &fields);
        out.Put("]}\n");
    } else {
        PutUtcTime(out, head.sec, head.usec);
        out.Put(" conn=");
        out.PutInt(head.conn);
        out.Put(' ');
        out.Put(dir);
        out.Put(" pid=");
        out.PutInt(pkg.m_pid);
        pkg.VisitFieldIds(visit, &fields);
        out.Put('\n');
    }
}

// ---- The process-wide trace ---------------------------------------------------------

void TraceSlow(Direction dir, int conn, const MsgPackage& pkg) {
    if (!t_buffer.data) t_buffer.data = std::make_unique<char[]>(kThreadBufferSize);
    LineHead head;
    platform::WallTime now;
    if (platform::ReadWallClock(&now)) {
        head.sec = now.sec;
        head.usec = now.nsec / 1000;
    }
    head.conn = conn;
    head.dir = dir;
    LineBuffer out(t_buffer.data.get(), kThreadBufferSize, WriteOut, nullptr);
    FormatPackage(out, head, pkg, trace_file::CurrentFormat());
    out.Flush();
}

}  // namespace package_trace
