#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "package/MsgPackage.h"
#include "package/PackageTrace.h"
#include "tools/decode/CaptureDecoder.h"

// What nelu-decode writes: packages as the package trace writes them, its
// own note and frame lines, and the summary of a capture.
namespace nelu_decode::detail {

struct Time {
    int64_t sec = 0;
    long usec = 0;
    double Seconds() const { return static_cast<double>(sec) + usec / 1e6; }
};

// ---- Output ---------------------------------------------------------------------------

class Output {
  public:
    Output(const Options& o, std::ostream& out) : m_opt(o), m_out(out) {}
    ~Output() { Flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Lines are written to the stream a buffer at a time, not one by one.
    void Flush() { m_line.Flush(); }

    bool Shown(int conn, const Time& t) const {
        if (!m_opt.connections.empty() && m_opt.connections.count(conn) == 0) return false;
        if (m_opt.from >= 0 && t.Seconds() < m_opt.from) return false;
        if (m_opt.to >= 0 && t.Seconds() > m_opt.to) return false;
        return !m_opt.summaryOnly;
    }

    // Whether a package of `pid` passes --pid and --tid.
    bool PidPasses(long pid) const {
        if (!m_opt.pids.empty() && m_opt.pids.count(pid) == 0) return false;
        return m_opt.tids.empty() || m_opt.tids.count(pid - 0x10000) != 0;
    }

    void Package(int conn, const Time& t, const MsgPackage& pkg,
                 package_trace::Direction dir = package_trace::Direction::In) {
        if (!Shown(conn, t) || !PidPasses(pkg.m_pid)) return;
        if (m_held) {
            m_held = false;
            Line(m_heldConn, m_heldTime, "frame", m_heldDir, m_heldText);
        }
        package_trace::LineHead head;
        head.sec = t.sec;
        head.usec = t.usec;
        head.conn = conn;
        head.dir = dir;
        package_trace::LineBuffer& line = m_line;
        package_trace::FormatPackage(
            line, head, pkg,
            m_opt.json ? package_trace::Format::Json : package_trace::Format::Text);
    }

    // A note of the decoder's own. A note is about a connection or the
    // capture, not a package: with --pid it is left out (the summary still
    // counts it).
    void Note(int conn, const Time& t, const std::string& text) {
        if (m_opt.pids.empty()) Line(conn, t, "note", nullptr, text);
    }

    // A frame line. With --pid it is held until a package of one of those
    // PIDs is written from the frame (and then written just before it), and
    // dropped by DropFrame when none is.
    void Frame(int conn, const Time& t, const char* dir, const std::string& text) {
        if (m_opt.pids.empty()) {
            Line(conn, t, "frame", dir, text);
            return;
        }
        m_held = true;
        m_heldConn = conn;
        m_heldTime = t;
        m_heldDir = dir;
        m_heldText = text;
    }
    void DropFrame() { m_held = false; }

    // Whether the summary's count of packages of `pid` is shown.
    bool PidShown(long pid) const { return m_opt.pids.empty() || m_opt.pids.count(pid) != 0; }

  private:
    // A line of the decoder's own: `what` is "note" or "frame", `dir` may
    // be null.
    void Line(int conn, const Time& t, const char* what, const char* dir, const std::string& text) {
        if (!Shown(conn, t)) return;
        package_trace::LineBuffer& line = m_line;
        if (m_opt.json) {
            line.Put("{\"time\":\"");
            package_trace::PutUtcTime(line, t.sec, t.usec);
            line.Put("\",\"conn\":");
            line.PutInt(conn);
            if (dir != nullptr) {
                line.Put(",\"dir\":\"");
                line.Put(dir);
                line.Put('"');
            }
            line.Put(",\"");
            line.Put(what);
            line.Put("\":\"");
            package_trace::PutJsonText(line, text.data(), text.size());
            line.Put("\"}\n");
        } else {
            package_trace::PutUtcTime(line, t.sec, t.usec);
            line.Put(" conn=");
            line.PutInt(conn);
            if (dir != nullptr) {
                line.Put(' ');
                line.Put(dir);
            }
            line.Put(' ');
            line.Put(what);
            line.Put(' ');
            // Notes carry bytes of the capture (a refusal text, a user id):
            // escaped as in --json, so that none forges a line or reaches
            // the terminal as a control.
            package_trace::PutLineText(line, text.data(), text.size());
            line.Put('\n');
        }
    }

    static constexpr size_t kBufferSize = 64 * 1024;
    static void Write(void* ctx, const char* data, size_t n) {
        static_cast<Output*>(ctx)->m_out.write(data, static_cast<std::streamsize>(n));
    }
    const Options& m_opt;
    std::ostream& m_out;
    std::unique_ptr<char[]> m_buf{new char[kBufferSize]};
    package_trace::LineBuffer m_line{m_buf.get(), kBufferSize, Write, this};
    // The frame line held under --pid (its text buffer is reused).
    bool m_held = false;
    int m_heldConn = 0;
    Time m_heldTime;
    const char* m_heldDir = nullptr;
    std::string m_heldText;
};

// ---- Summary --------------------------------------------------------------------------

struct Summary {
    std::map<long, uint64_t> perPid;
    uint64_t packets = 0, frames = 0, packages = 0, datagrams = 0, notes = 0;
    uint64_t retransmitted = 0, outOfOrder = 0, gaps = 0, gapBytes = 0;
    // Connections held at once at most, and those let go of while open.
    size_t heldPeak = 0, dropped = 0;
    Time first, last;
    bool any = false;
    int connections = 0;

    // A package of `pid` delivered: the runs of one PID (a busy flow's
    // notices) find their count without a lookup.
    void Count(long pid) {
        if (m_lastCount == nullptr || pid != m_lastPid) {
            m_lastPid = pid;
            m_lastCount = &perPid[pid];  // a map's element stays where it is
        }
        ++*m_lastCount;
    }

    void Seen(const Time& t) {
        if (!any) first = t;
        last = t;
        any = true;
    }

  private:
    long m_lastPid = 0;
    uint64_t* m_lastCount = nullptr;
};

std::string UtcText(const Time& t);

}  // namespace nelu_decode::detail
