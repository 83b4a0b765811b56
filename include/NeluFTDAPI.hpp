/*
 * NeluFTDAPI.hpp: the C++ face of NeluFTDAPI. Header-only, C++17, over the
 * plain C exports of NeluFTDAPI.h (link the same shared library); it adds no
 * function to the library and throws nothing itself.
 *
 *   nelu::Library lib(".");                       // API_Init ... API_Stop
 *   nelu::Connection conn;                        // encrypt + compress, auto-driven
 *   conn.on_receive([](nelu::PackageView p) { ... });
 *   nelu::Result r = conn.connect("127.0.0.1", port);
 *   nelu::Package login(NELU_PID_LOGIN);
 *   login.set(NELU_FID_USER_ID, "trader1");
 *   r = conn.login(login, 5.0);                   // blocks; conn.login_answer()
 *   nelu::Package order(NELU_PID_ORDER_INSERT);   // ... set fields ...
 *   r = conn.send(order);
 *
 * Threads. Every member function runs on the caller's thread. The blocking
 * ones say so: Connection::connect (up to its wait), login and logout (until
 * the answer or the time-out), disconnect (until the receive thread has
 * stopped, except on a callback thread), and the Connection destructor
 * (disconnect, then free). Callbacks run on library threads: the
 * connection's receive thread (or the thread calling run_event in
 * caller-driven mode) for answers, notices, errors and the close, and the
 * market-data thread for market-data packages, so on_receive may run on two
 * threads at once. On a callback thread connect, login and logout return
 * NELU_ERR_CALLBACK_THREAD and the Connection destructor must not run.
 * Register callbacks before connect and do not replace them while the
 * connection is open. A callable that throws terminates the program (the
 * trampolines are noexcept: no exception crosses into the library).
 *
 * Ownership. Package owns a package of its own (move-only, freed by its
 * destructor). PackageView is a package lent by the library: the one handed
 * to on_receive is valid only during the call, the login and logout answers
 * until the next login or logout, reconnect or the connection's end. Copy a
 * view into a Package to keep it. A package must not be used from two
 * threads at once.
 */
#ifndef NELUFTDAPI_HPP
#define NELUFTDAPI_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "NeluFTDAPI.h"
#include "NeluFTDCatalog.h"

namespace nelu {

// ---- Results ------------------------------------------------------------------

// The result of a connection call: 0 is success; the library's codes are
// named in NELU_RESULT_CODES; API_Login and API_Logout also pass on the
// exchange's own codes. A failed call of Connection also carries what the
// library noted about it (text()): the exchange's refusal text, the system
// error of a connect or a send, why the link closed.
class Result {
  public:
    Result() noexcept = default;
    explicit Result(int code) noexcept : code_(code) {}
    Result(int code, std::string text) noexcept : code_(code), text_(std::move(text)) {}

    int code() const noexcept { return code_; }
    bool ok() const noexcept { return code_ == 0; }
    // True on success.
    explicit operator bool() const noexcept { return ok(); }
    // "NELU_ERR_CONNECT"; "" for a code outside the library's table.
    const char* name() const noexcept {
        const char* n = nelu_result_name(code_);
        return n != nullptr ? n : "";
    }
    const char* meaning() const noexcept {
        if (const char* t = nelu_result_text(code_)) return t;
        if (code_ == -1) return "refused by the function (see its documentation)";
        return "code sent by the exchange";
    }
    // What the library noted about this failure, e.g. "login refused,
    // errcode:13, errtext:invalid user or password"; empty when nothing.
    const std::string& text() const noexcept { return text_; }
    // "3035 NELU_ERR_CONNECT: the TCP connection to the gateway could not be
    // made (cannot connect to 127.0.0.1:1: Connection refused (system error
    // 111))"
    std::string message() const {
        std::string s = std::to_string(code_);
        if (*name() != '\0') s += std::string(" ") + name();
        s += std::string(": ") + meaning();
        if (!text_.empty()) s += " (" + text_ + ")";
        return s;
    }
    inline std::error_code error_code() const noexcept;

    friend bool operator==(const Result& a, const Result& b) noexcept { return a.code_ == b.code_; }
    friend bool operator!=(const Result& a, const Result& b) noexcept { return a.code_ != b.code_; }
    friend bool operator==(const Result& a, int b) noexcept { return a.code_ == b; }
    friend bool operator!=(const Result& a, int b) noexcept { return a.code_ != b; }

  private:
    int code_ = 0;
    std::string text_;
};

// A code with its explanation: why the link closed (code NELU_CLOSE_...), or
// the last failure noted on a connection.
struct Reason {
    int code = 0;
    std::string text;
};

namespace detail {
class ResultCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "NeluFTDAPI"; }
    std::string message(int code) const override { return Result(code).message(); }
};
}  // namespace detail

// The std::error_code category of the library's result codes.
inline const std::error_category& result_category() noexcept {
    static const detail::ResultCategory category;
    return category;
}

inline std::error_code make_error_code(Result r) noexcept {
    return std::error_code(r.code(), result_category());
}

inline std::error_code Result::error_code() const noexcept {
    return make_error_code(*this);
}

// What a package setter did: the values of the C setters, and one of the
// wrapper's own for a text refused for its record slot.
class SetResult {
  public:
    enum Code : int {
        kStored = 0,
        kTypeRefused = -1,  // the field dictionary does not allow this kind for the field
        kSpecialCase = -2,  // empty text for an absent field (nothing stored), or a
                            // date-time before 1970 (stored all the same)
        kTooLong = -3,      // wrapper: longer than the field's record slot, nothing stored
        kNoPackage = -99,   // the package is null
    };
    constexpr SetResult() noexcept = default;
    constexpr explicit SetResult(int code) noexcept : code_(code) {}
    constexpr int code() const noexcept { return code_; }
    constexpr bool ok() const noexcept { return code_ == kStored; }
    constexpr explicit operator bool() const noexcept { return ok(); }
    const char* meaning() const noexcept {
        switch (code_) {
            case kStored:
                return "stored";
            case kTypeRefused:
                return "the field dictionary refuses this kind of value for the field";
            case kSpecialCase:
                return "empty text for an absent field (nothing stored), or a date-time before "
                       "1970 (stored)";
            case kTooLong:
                return "the text is longer than the field's record slot (nothing stored)";
            case kNoPackage:
                return "no package";
            default:
                return "unknown";
        }
    }
    friend constexpr bool operator==(SetResult a, int b) noexcept { return a.code_ == b; }
    friend constexpr bool operator!=(SetResult a, int b) noexcept { return a.code_ != b; }

  private:
    int code_ = kStored;
};

// ---- The catalogue --------------------------------------------------------------

// One member of a record, as NeluFTDCatalog.h lists it.
struct CatalogMember {
    unsigned record;   // item field id (0xC3: the login answer's extension tag)
    const char* name;  // "OrderInsertFieldE_TAG", "record 0x0016"
    unsigned offset;
    unsigned width;
    const char* encoding;  // "text 20", "decimal 12.4", "int32", ...
    int field;
};

namespace detail {
#define NELU_HPP_MEMBER_ROW(rec, name, off, w, enc, fid) CatalogMember{rec, name, off, w, enc, fid},
inline constexpr CatalogMember kMembers[] = {NELU_CATALOG_MEMBERS(NELU_HPP_MEMBER_ROW)};
#undef NELU_HPP_MEMBER_ROW
struct CatalogRecordOf {
    int message;
    unsigned record;
};
#define NELU_HPP_REQUEST_ROW(pid, rec) CatalogRecordOf{pid, rec},
inline constexpr CatalogRecordOf kRequestRecords[] = {NELU_CATALOG_REQUESTS(NELU_HPP_REQUEST_ROW)};
#undef NELU_HPP_REQUEST_ROW
#define NELU_HPP_RESPONSE_ROW(tid, rec, trigger) CatalogRecordOf{tid, rec},
inline constexpr CatalogRecordOf kResponseRecords[] = {
    NELU_CATALOG_RESPONSES(NELU_HPP_RESPONSE_ROW)};
#undef NELU_HPP_RESPONSE_ROW

inline const CatalogMember* MemberOf(unsigned record, int fid) noexcept {
    for (const CatalogMember& m : kMembers)
        if (m.record == record && m.field == fid) return &m;
    return nullptr;
}
}  // namespace detail

// The record member that carries field `fid` in a package of PID `pid`: for a
// request PID the record it is written into, for a received PID
// (NELU_RECEIVED_PID(tid)) the first record of that response holding the
// field. Null when the catalogue knows none.
inline const CatalogMember* catalog_member(int pid, int fid) noexcept {
    if (pid >= NELU_RECEIVED_PID_BASE) {
        for (const detail::CatalogRecordOf& r : detail::kResponseRecords)
            if (r.message == pid - NELU_RECEIVED_PID_BASE)
                if (const CatalogMember* m = detail::MemberOf(r.record, fid)) return m;
        return nullptr;
    }
    for (const detail::CatalogRecordOf& r : detail::kRequestRecords)
        if (r.message == pid) return detail::MemberOf(r.record, fid);
    return nullptr;
}

// "NELU_FID_USER_ID" for a field with a protocol role, else null.
inline const char* catalog_field_name(int fid) noexcept {
#define NELU_HPP_FIELD_ROW(id, name) \
    if (fid == (id)) return name;
    NELU_CATALOG_FIELDS(NELU_HPP_FIELD_ROW)
#undef NELU_HPP_FIELD_ROW
    return nullptr;
}

// ---- Library --------------------------------------------------------------------

// API_Init on construction, API_Stop on destruction. One per process, made
// and destroyed on one thread while no other call runs; connections and
// packages are ended before it.
class Library {
  public:
    explicit Library(const char* log_dir = ".") noexcept : ok_(API_Init(log_dir) == 1) {}
    ~Library() {
        if (ok_) API_Stop();
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // False when the log directory could not be opened (nothing is started).
    bool ok() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    // "2.2.1.7".
    static std::string version() {
        char buf[16] = {};
        unsigned size = sizeof buf;
        return API_GetVersion(buf, &size) > 0 ? std::string(buf) : std::string();
    }
    // The local time with microseconds.
    static tagDateTime now() noexcept {
        tagDateTime t{};
        API_Now(&t);
        return t;
    }

  private:
    bool ok_;
};

// ---- Packages -------------------------------------------------------------------

// What a text longer than the field's record slot does in set(): cut (as the
// C setters, the library cuts it when it writes the record and logs it), or
// refuse (nothing stored, SetResult::kTooLong).
enum class TextLimit { cut, refuse };

class PackageView;

// One field of a package, as range-for over a package gives it.
class Field {
  public:
    Field(MsgPackage* pkg, int id) noexcept : pkg_(pkg), id_(id) {}
    int id() const noexcept { return id_; }
    // NELU_FT_... (1 char, 2 int, 3 string, 4 double, 5 date-time, 6 int64).
    int type() const noexcept { return API_GetFieldType(pkg_, id_); }
    inline std::string text() const;

  private:
    MsgPackage* pkg_;
    int id_;
};

// The fields of a package in the package's own order. The position lives in
// the package (API_FirstField / API_NextField): one iteration at a time per
// package, and no setter or clear while it runs.
class FieldRange {
  public:
    class iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Field;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Field;

        iterator() noexcept = default;
        iterator(MsgPackage* pkg, int id) noexcept : pkg_(pkg), id_(id) {}
        Field operator*() const noexcept { return Field(pkg_, id_); }
        iterator& operator++() noexcept {
            id_ = API_NextField(pkg_);
            if (id_ < 0) id_ = -1;
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept {
            return a.id_ == b.id_;
        }
        friend bool operator!=(const iterator& a, const iterator& b) noexcept {
            return a.id_ != b.id_;
        }

      private:
        MsgPackage* pkg_ = nullptr;
        int id_ = -1;
    };

    explicit FieldRange(MsgPackage* pkg) noexcept : pkg_(pkg) {}
    iterator begin() const noexcept {
        const int id = API_FirstField(pkg_);
        return iterator(pkg_, id < 0 ? -1 : id);
    }
    iterator end() const noexcept { return iterator(pkg_, -1); }

  private:
    MsgPackage* pkg_;
};

namespace detail {
template <class T>
inline constexpr bool kAlwaysFalse = false;

// The text form of a field: for a string field the stored bytes (no NUL is
// written by the C getter), for the other kinds their text without the NUL.
inline std::string FieldText(MsgPackage* pkg, int id) {
    const int type = API_GetFieldType(pkg, id);
    if (type == NELU_FT_NONE) return std::string();
    std::string buf(256, '\0');
    int n = API_GFString(pkg, id, &buf[0], static_cast<int>(buf.size()));
    if (n > static_cast<int>(buf.size())) {
        buf.assign(static_cast<size_t>(n), '\0');
        n = API_GFString(pkg, id, &buf[0], static_cast<int>(buf.size()));
    }
    if (n <= 0) return std::string();
    // Every kind but a string counts its terminating NUL.
    if (type != NELU_FT_STRING) --n;
    buf.resize(static_cast<size_t>(n));
    return buf;
}
}  // namespace detail

inline std::string Field::text() const {
    return detail::FieldText(pkg_, id_);
}

// A package read through the C getters, not owned. Valid as long as the
// package it shows (see Ownership above).
class PackageView {
  public:
    constexpr PackageView() noexcept = default;
    constexpr explicit PackageView(MsgPackage* pkg) noexcept : pkg_(pkg) {}

    MsgPackage* get() const noexcept { return pkg_; }
    explicit operator bool() const noexcept { return pkg_ != nullptr; }

    // NELU_NO_PID when none is set; received packages carry
    // NELU_RECEIVED_PID(tid).
    int pid() const noexcept { return API_GetPID(pkg_); }
    bool has(int fid) const noexcept { return API_FieldIsNull(pkg_, fid) == 0; }
    int type(int fid) const noexcept { return API_GetFieldType(pkg_, fid); }

    // The field converted to T as the C getters convert (a text "42" read as
    // int is 42, a double read as int is cut), or nullopt when the field is
    // absent. T: char, an integer type (read as int up to 32 bits, as 64 bits
    // above), double, std::string (the text form) or tagDateTime (only a
    // field that holds a date-time).
    template <class T>
    std::optional<T> get(int fid) const {
        if (!has(fid)) return std::nullopt;
        if constexpr (std::is_same_v<T, char>) {
            return API_GFChar(pkg_, fid, '\0');
        } else if constexpr (std::is_same_v<T, bool>) {
            static_assert(detail::kAlwaysFalse<T>, "read a flag as char or int");
        } else if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) {
            return static_cast<T>(API_GFInt(pkg_, fid, 0));
        } else if constexpr (std::is_integral_v<T>) {
            return static_cast<T>(API_GFULong(pkg_, fid, 0));
        } else if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(API_GFDouble(pkg_, fid, 0.0));
        } else if constexpr (std::is_same_v<T, std::string>) {
            return detail::FieldText(pkg_, fid);
        } else if constexpr (std::is_same_v<T, tagDateTime>) {
            tagDateTime dt{};
            if (API_GFDateTime(pkg_, fid, &dt) != 1) return std::nullopt;
            return dt;
        } else {
            static_assert(detail::kAlwaysFalse<T>, "unsupported field type");
        }
    }

    // The text form of the field whatever its type; empty when absent.
    std::string text(int fid) const { return detail::FieldText(pkg_, fid); }

    // A one-byte character member (the catalogue's "character" encoding,
    // such as field 74): the character, also where the package holds its
    // code as an int, as received packages do (48 gives '0'); nullopt when
    // absent.
    std::optional<char> get_char(int fid) const noexcept {
        if (!has(fid)) return std::nullopt;
        if (type(fid) == NELU_FT_CHAR) return API_GFChar(pkg_, fid, '\0');
        return static_cast<char>(API_GFInt(pkg_, fid, 0));
    }

    // for (nelu::Field f : view.fields()) ...
    FieldRange fields() const noexcept { return FieldRange(pkg_); }
    FieldRange::iterator begin() const noexcept { return fields().begin(); }
    FieldRange::iterator end() const noexcept { return fields().end(); }

  protected:
    MsgPackage* pkg_ = nullptr;
};

// A package of the caller's own: allocated on construction, freed on
// destruction; move-only. Null (operator bool false) when the library is not
// initialised.
class Package : public PackageView {
  public:
    Package() noexcept : PackageView(API_AllocPackage()) {}
    explicit Package(int pid) noexcept : Package() { set_pid(pid); }
    ~Package() { API_FreePackage(pkg_); }
    Package(Package&& other) noexcept : PackageView(std::exchange(other.pkg_, nullptr)) {}
    Package& operator=(Package&& other) noexcept {
        if (this != &other) {
            API_FreePackage(pkg_);
            pkg_ = std::exchange(other.pkg_, nullptr);
        }
        return *this;
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // A package of its own holding the fields and PID of `view` (a package
    // lent to a callback, kept beyond the call).
    static Package copy_of(PackageView view) {
        Package p;
        p.set_pid(view.pid());
        API_Copy(p.get(), view.get());
        return p;
    }

    // Setting the PID of a fixed-layout message (3, 4, 0x3003) switches the
    // package to its record form.
    void set_pid(int pid) noexcept { API_SetPID(pkg_, pid); }
    void clear(int fid) noexcept { API_ClearField(pkg_, fid); }
    // Every field; the PID stays.
    void clear() noexcept { API_ClearAll(pkg_); }

    // A text (any bytes). With TextLimit::refuse a text longer than the
    // field's text slot in the record of this package's PID is refused
    // (kTooLong); fields without such a slot are never refused.
    SetResult set(int fid, std::string_view v, TextLimit limit = TextLimit::cut) noexcept {
        if (limit == TextLimit::refuse) {
            const CatalogMember* m = catalog_member(pid(), fid);
            if (m != nullptr && std::string_view(m->encoding).substr(0, 5) == "text " &&
                v.size() > m->width)
                return SetResult(SetResult::kTooLong);
        }
        return SetResult(API_SFString(pkg_, fid, v.data(), static_cast<int>(v.size())));
    }
    SetResult set(int fid, const char* v, TextLimit limit = TextLimit::cut) noexcept {
        return set(fid, v != nullptr ? std::string_view(v) : std::string_view(), limit);
    }
    SetResult set(int fid, const std::string& v, TextLimit limit = TextLimit::cut) noexcept {
        return set(fid, std::string_view(v), limit);
    }
    // A double with `precision` decimals (1..15).
    SetResult set(int fid, double v, int precision) noexcept {
        return SetResult(API_SFDouble(pkg_, fid, v, precision));
    }
    SetResult set(int fid, const tagDateTime& v) noexcept {
        return SetResult(API_SFDateTime(pkg_, fid, &v));
    }
    // A one-byte character member (the catalogue's "character" encoding,
    // such as field 74): set_char(74, '0'). A number there (set(74, 0)) goes
    // out as that byte, not as the digit.
    SetResult set_char(int fid, char c) noexcept { return SetResult(API_SFChar(pkg_, fid, c)); }
    // char is stored as a character, integers up to 32 bits as int, wider
    // ones as 64-bit; a double without a precision gets 4 decimals.
    template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
    SetResult set(int fid, T v) noexcept {
        if constexpr (std::is_same_v<T, char>) {
            return SetResult(API_SFChar(pkg_, fid, v));
        } else if constexpr (std::is_same_v<T, bool>) {
            static_assert(detail::kAlwaysFalse<T>, "store a flag as char or int");
            return SetResult();
        } else if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) {
            return SetResult(API_SFInt(pkg_, fid, static_cast<int>(v)));
        } else if constexpr (std::is_integral_v<T>) {
            return SetResult(API_SFULong(pkg_, fid, static_cast<uint64_t>(v)));
        } else {
            return set(fid, static_cast<double>(v), 4);
        }
    }
};

// ---- Connections ----------------------------------------------------------------

namespace detail {
// The results for which the failing call notes a text (nelu_last_error): a
// failed connect, the link negotiation, login and logout (sends, waits, the
// exchange's own refusal codes) and failed writes. The other codes are
// refusals of the call's own checks, which note nothing.
inline bool NotesFailure(int rc) noexcept {
    switch (rc) {
        case NELU_NEGOTIATION_REFUSED:
        case NELU_ERR_SEND_LINK_KEY:
        case NELU_ERR_NEGOTIATION_TIMEOUT:
        case NELU_ERR_SEND_LOGIN:
        case NELU_ERR_LOGIN_TIMEOUT:
        case NELU_ERR_SEND_LOGOUT:
        case NELU_ERR_LOGOUT_TIMEOUT:
        case NELU_ERR_WRITE_BUFFER:
        case NELU_ERR_SHORT_SEND:
        case NELU_ERR_CONNECT:
            return true;
        default:
            return rc > 0 && nelu_result_name(rc) == nullptr;  // the exchange's own
    }
}
}  // namespace detail

struct ConnectionOptions {
    bool encrypt = true;     // negotiate a cipher at login
    bool compress = true;    // LZO bodies
    int tcp_cpu = -1;        // processor of the receive thread, -1 not pinned
    int udp_cpu = -1;        // processor of the market-data thread
    bool auto_drive = true;  // false: the caller drives reception with run_event
};

// An exchange connection: API_CreateExchgConnection on construction; the
// destructor disconnects (blocking until the receive thread has stopped) and
// frees it. Move-only; the callbacks move with it.
class Connection {
  public:
    using ReceiveFn = std::function<void(PackageView)>;
    using EventFn = std::function<void(Result, std::string_view)>;

    explicit Connection(const ConnectionOptions& o = ConnectionOptions()) noexcept
        : conn_(API_CreateExchgConnection(o.encrypt ? 1 : 0, o.compress ? 1 : 0, 0, o.tcp_cpu,
                                          o.udp_cpu, o.auto_drive ? 1 : 0)) {}
    ~Connection() { reset(); }
    Connection(Connection&& other) noexcept
        : conn_(std::exchange(other.conn_, nullptr)),
          callbacks_(std::move(other.callbacks_)),
          loginAnswer_(std::exchange(other.loginAnswer_, nullptr)),
          logoutAnswer_(std::exchange(other.logoutAnswer_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            reset();
            conn_ = std::exchange(other.conn_, nullptr);
            callbacks_ = std::move(other.callbacks_);
            loginAnswer_ = std::exchange(other.loginAnswer_, nullptr);
            logoutAnswer_ = std::exchange(other.logoutAnswer_, nullptr);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ExchangeConnection* get() const noexcept { return conn_; }
    // False when the library was not initialised.
    explicit operator bool() const noexcept { return conn_ != nullptr; }

    // Callbacks, any callable. on_receive(PackageView): answers and notices
    // on the receive thread, market data on the market-data thread; the view
    // is valid during the call only. on_error(Result, text): codes that arise
    // on the receive path. on_close(Result, text) or on_close(Result, text,
    // const Reason&): the link closed (code 1, "Connection Closed"); the
    // Reason says why (NELU_CLOSE_..., "Connection reset by peer ...").
    template <class F>
    void on_receive(F&& f) {
        Slots().receive = ReceiveFn(std::forward<F>(f));
        API_SetRecvCallBack(conn_, &Connection::Received, callbacks_.get());
    }
    template <class F>
    void on_error(F&& f) {
        Slots().error = EventFn(std::forward<F>(f));
        API_SetErrorCallBack(conn_, &Connection::Errored, callbacks_.get());
    }
    template <class F>
    void on_close(F&& f) {
        if constexpr (std::is_invocable_v<F&, Result, std::string_view, const Reason&>)
            Slots().close = CloseFn(std::forward<F>(f));
        else
            Slots().close = [g = std::forward<F>(f)](Result r, std::string_view text,
                                                     const Reason&) mutable { g(r, text); };
        API_SetCloseCallBack(conn_, &Connection::Closed, callbacks_.get());
    }

    // TCP keep-alive for the next connect: -1 when a value is 0 or less.
    Result set_keepalive(int idle_s, int interval_s, int count) noexcept {
        return Result(API_SetConnectionOpt(conn_, idle_s, interval_s, count));
    }
    // A write that makes no progress for `ms` closes the link (0: no bound,
    // the default); -1 for a negative value.
    Result set_send_timeout(int ms) noexcept { return Result(nelu_set_send_timeout(conn_, ms)); }
    // The market-data UDP port instead of APIConfig.dat's (0: back to the
    // file); -1 outside 0..65535. Takes effect at the next market-data login.
    Result set_market_data_port(int port) noexcept {
        return Result(nelu_set_market_data_port(conn_, port));
    }
    // Why the last link closed (code NELU_CLOSE_NONE while none has).
    Reason close_reason() const {
        char text[kTextSize] = "";
        const int code = nelu_close_reason(conn_, text, kTextSize);
        return Reason{code, text};
    }
    // The last failure noted on the connection (code 0 while none was).
    Reason last_error() const {
        char text[kTextSize] = "";
        const int code = nelu_last_error(conn_, text, kTextSize);
        return Reason{code, text};
    }

    // Blocks until the TCP connection is made or `wait_ms` passed.
    Result connect(const char* address, int port, int wait_ms = 3000) noexcept {
        char text[256];
        text[0] = '\0';
        loginAnswer_ = logoutAnswer_ = nullptr;
        return Explain(API_Connect(conn_, address, port, wait_ms, text));
    }
    Result connect(const std::string& address, int port, int wait_ms = 3000) noexcept {
        return connect(address.c_str(), port, wait_ms);
    }
    bool connected() const noexcept { return API_Connected(conn_) != 0; }
    // Blocks until the receive thread has stopped (not on a callback thread).
    void disconnect() noexcept { API_DisConnect(conn_); }

    // Blocks until the answer arrives or `timeout_s` seconds passed (link
    // negotiation first on an enciphering link). The request's PID and fields
    // 184 and 185 may be changed by the library. The answer, when one came,
    // is login_answer().
    Result login(Package& request, double timeout_s) noexcept {
        MsgPackage* answer = nullptr;
        const int rc = API_Login(conn_, request.get(), timeout_s, &answer);
        loginAnswer_ = answer;
        return Explain(rc);
    }
    Result logout(Package& request, double timeout_s) noexcept {
        MsgPackage* answer = nullptr;
        const int rc = API_Logout(conn_, request.get(), timeout_s, &answer);
        logoutAnswer_ = answer;
        return Explain(rc);
    }
    // The connection's answer packages: valid until the next login or logout,
    // reconnect or the connection's end; empty views when none came.
    PackageView login_answer() const noexcept { return PackageView(loginAnswer_); }
    PackageView logout_answer() const noexcept { return PackageView(logoutAnswer_); }

    // Does not wait for the answer; NELU_ERR_NO_CREDIT when the request window
    // is full.
    Result send(const PackageView& package) noexcept {
        return Explain(API_Send(conn_, package.get()));
    }
    // 0 not connected, 1 link not negotiated, 2 not logged in, 3 logged in.
    int flow_status(int flow) const noexcept { return API_GetDataFlowStatus(conn_, flow); }
    // Caller-driven mode: one turn of the receive loop on this thread, never
    // waiting; callbacks run inside it. Result(-1): the link closed.
    Result run_event() noexcept { return Explain(API_RunEvent(conn_)); }

    // Reconnection after a link lost without the caller asking, with a new
    // login when one was in force (nelu_set_reconnect): off while first_ms
    // is 0. Set it before login(). on_link(int event, Result code, text):
    // NELU_LINK_BACK, or NELU_LINK_STOPPED with the refusal.
    Result set_reconnect(int first_ms, int max_ms) noexcept {
        return Result(nelu_set_reconnect(conn_, first_ms, max_ms));
    }
    template <class F>
    void on_link(F&& f) {
        Slots().link = LinkFn(std::forward<F>(f));
        nelu_set_link_callback(conn_, &Connection::Linked, callbacks_.get());
    }
    // The requests of the last closed link whose answer had not come.
    std::vector<NeluUnanswered> unanswered() const {
        std::vector<NeluUnanswered> out(NELU_UNANSWERED_MAX);
        const int n = nelu_unanswered(conn_, out.data(), NELU_UNANSWERED_MAX);
        out.resize(n > 0 ? std::min(static_cast<size_t>(n), out.size()) : 0);
        return out;
    }

  private:
    using CloseFn = std::function<void(Result, std::string_view, const Reason&)>;
    using LinkFn = std::function<void(int, Result, std::string_view)>;
    static constexpr int kTextSize = 512;
    struct Callbacks {
        ReceiveFn receive;
        EventFn error;
        CloseFn close;
        LinkFn link;
    };

    // The result of a call with what the library noted about it: the last
    // failure when the call is of a kind that notes one (connect, the answer
    // waits, refusals by the gateway, failed sends) and gave that code; for a
    // call refused because the link is gone, why it went.
    Result Explain(int rc) const noexcept {
        if (rc == 0 || conn_ == nullptr) return Result(rc);
        try {
            char text[kTextSize] = "";
            if (detail::NotesFailure(rc) && nelu_last_error(conn_, text, kTextSize) == rc &&
                text[0] != '\0')
                return Result(rc, text);
            if ((rc == NELU_ERR_NOT_CONNECTED || rc == NELU_ERR_NOT_LOGGED_IN ||
                 rc == NELU_ERR_SHORT_SEND || rc == NELU_ERR_EVENT_LOOP) &&
                API_Connected(conn_) == 0 &&
                nelu_close_reason(conn_, text, kTextSize) != NELU_CLOSE_NONE && text[0] != '\0')
                return Result(rc, std::string("the link closed: ") + text);
        } catch (...) {
            // No memory for the text: the code alone still says what failed.
        }
        return Result(rc);
    }
    Callbacks& Slots() {
        if (!callbacks_) callbacks_ = std::make_unique<Callbacks>();
        return *callbacks_;
    }
    static int Received(void* arg, ExchangeConnection*, MsgPackage* pkg) noexcept {
        Callbacks* c = static_cast<Callbacks*>(arg);
        if (c->receive) c->receive(PackageView(pkg));
        return 0;
    }
    static void Errored(void* arg, ExchangeConnection*, int code, const char* text) noexcept {
        Callbacks* c = static_cast<Callbacks*>(arg);
        if (c->error) c->error(Result(code), text != nullptr ? text : "");
    }
    static void Closed(void* arg, ExchangeConnection* conn, int code, const char* text) noexcept {
        Callbacks* c = static_cast<Callbacks*>(arg);
        if (!c->close) return;
        char why[kTextSize] = "";
        Reason reason;
        reason.code = nelu_close_reason(conn, why, kTextSize);
        reason.text = why;
        c->close(Result(code), text != nullptr ? text : "", reason);
    }
    static void Linked(void* arg, ExchangeConnection*, int event, int code,
                       const char* text) noexcept {
        Callbacks* c = static_cast<Callbacks*>(arg);
        if (c->link) c->link(event, Result(code), text != nullptr ? text : "");
    }
    void reset() noexcept {
        if (conn_ != nullptr) {
            API_DisConnect(conn_);
            API_FreeExchgConnection(conn_);
            conn_ = nullptr;
        }
        loginAnswer_ = logoutAnswer_ = nullptr;
        // After the free no library thread calls back; the slots can go.
        callbacks_.reset();
    }

    ExchangeConnection* conn_;
    std::unique_ptr<Callbacks> callbacks_;
    MsgPackage* loginAnswer_ = nullptr;
    MsgPackage* logoutAnswer_ = nullptr;
};

}  // namespace nelu

#endif /* NELUFTDAPI_HPP */
