// The C++ header over the C exports, compiled as C++17: results and their
// texts, typed setters and getters with the C setters' refusals, iteration,
// ownership, and connections against the gateway simulator with callbacks
// as lambdas.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NeluFTDAPI.hpp"
#include "NeluVersion.h"
#include "TestGateway.h"
#include "support/TempDir.h"

// Equality rather than a minimum: a newer language level would let C++20 features slip into the
// header unnoticed.
static_assert(__cplusplus == 201703L, "these tests check the header as C++17");

namespace {

// One library for the whole program, as a user's program has.
class CxxApi : public ::testing::Test {
  protected:
    // The library is created once before the suite's first test and deleted after its last. dir_
    // is a static object destroyed at program exit, so the directory outlives the library that was
    // given its path.
    static void SetUpTestSuite() { lib_ = new nelu::Library(dir_.path().c_str()); }
    static void TearDownTestSuite() {
        delete lib_;
        lib_ = nullptr;
    }
    static testing_support::TempDir dir_;
    static nelu::Library* lib_;
};
testing_support::TempDir CxxApi::dir_;
nelu::Library* CxxApi::lib_ = nullptr;

TEST_F(CxxApi, LibraryStartsAndTellsItsVersion) {
    ASSERT_TRUE(lib_->ok());
    EXPECT_EQ(nelu::Library::version(), NELU_VERSION_TEXT);
    EXPECT_GE(nelu::Library::now().year, 2024);
}

// A plain TEST without the fixture: the result table is read without a started library.
TEST(CxxResult, NamesAndMeaningsComeFromTheResultTable) {
    struct Case {
        int code;
        const char* name;
        const char* meaning;
        bool ok;
    };
    // Codes outside the table have an empty name, and their meaning depends on the sign: 13 counts
    // as a code of the exchange, -1 as a refusal by the function.
    const Case cases[] = {
        {0, "NELU_OK", "success", true},
        {1, "NELU_NEGOTIATION_REFUSED", "the exchange refused the link negotiation", false},
        {3035, "NELU_ERR_CONNECT", "the TCP connection to the gateway could not be made", false},
        {3028, "NELU_ERR_NO_CREDIT", "no flow-control credit left for a counted request", false},
        {13, "", "code sent by the exchange", false},
        {-1, "", "refused by the function (see its documentation)", false},
    };
    for (const Case& c : cases) {
        nelu::Result r(c.code);
        EXPECT_STREQ(r.name(), c.name) << c.code;
        EXPECT_STREQ(r.meaning(), c.meaning) << c.code;
        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(static_cast<bool>(r), c.ok);
        std::error_code ec = r.error_code();
        EXPECT_EQ(ec.value(), c.code);
        EXPECT_STREQ(ec.category().name(), "NeluFTDAPI");
        EXPECT_EQ(ec.message(), r.message());
        // std::error_code is true for an error, the reverse of Result, which is true for success.
        EXPECT_EQ(static_cast<bool>(ec), !c.ok);
    }
    // The form is code, name, colon, meaning; a code without a name leaves the name out, as 13
    // shows below.
    EXPECT_EQ(nelu::Result(3035).message(),
              "3035 NELU_ERR_CONNECT: the TCP connection to the gateway could not be made");
    EXPECT_EQ(nelu::Result(13).message(), "13: code sent by the exchange");
    // Categories compare by address, so result_category() has to return the same object each time.
    EXPECT_EQ(nelu::make_error_code(nelu::Result(3000)).category(), nelu::result_category());
}

TEST_F(CxxApi, SettersReportWhatTheCSettersReport) {
    nelu::Package p;
    ASSERT_TRUE(p);
    // One second before the epoch, to sit right at the border between a special case and a plain
    // store.
    tagDateTime before1970{1969, 12, 31, 23, 59, 59, 0};
    tagDateTime epoch{1970, 1, 1, 0, 0, 0, 0};
    // Field types of the dictionary: 8 int, 21 double, 3 string, 19
    // date-time; 300 is beyond the dictionary and takes anything.
    EXPECT_EQ(p.set(8, 42), nelu::SetResult::kStored);
    EXPECT_EQ(p.set(8, "text"), nelu::SetResult::kTypeRefused);
    EXPECT_EQ(p.set(8, 1.5, 2), nelu::SetResult::kTypeRefused);
    // kSpecialCase does not say whether a value was stored: empty text leaves the field absent,
    // while the date before 1970 below is kept. A caller has to ask has().
    EXPECT_EQ(p.set(3, ""), nelu::SetResult::kSpecialCase);  // empty text, absent field
    EXPECT_FALSE(p.has(3));
    EXPECT_EQ(p.set(21, 5), nelu::SetResult::kStored);  // an int into a double field
    // type() tells the type of the stored value, not the one the dictionary gives the field.
    EXPECT_EQ(p.type(21), NELU_FT_INT);
    EXPECT_EQ(p.set(19, before1970), nelu::SetResult::kSpecialCase);
    EXPECT_TRUE(p.has(19));  // stored all the same
    EXPECT_EQ(p.set(22, epoch), nelu::SetResult::kStored);
    EXPECT_EQ(p.set(300, 'Y'), nelu::SetResult::kStored);
    // The top bit is set, so this value does not fit a signed 64-bit integer and has to be
    // accepted as unsigned.
    EXPECT_EQ(p.set(261, uint64_t{0x8000000000000001}), nelu::SetResult::kStored);
    EXPECT_EQ(p.set(8, 42).meaning(), std::string("stored"));

    // The fields move with the handle: field 8 is found in the new package and no longer in p.
    nelu::Package none = std::move(p);
    EXPECT_FALSE(p);  // moved from: a null package, every call safe
    EXPECT_EQ(p.set(300, 1), nelu::SetResult::kNoPackage);
    EXPECT_EQ(p.set(8, "x"), nelu::SetResult::kTypeRefused);  // dictionary first, as in C
    EXPECT_EQ(p.pid(), NELU_NO_PID);
    EXPECT_FALSE(p.get<int>(8).has_value());
    EXPECT_TRUE(none.has(8));
}

TEST_F(CxxApi, GettersConvertAndTellAbsence) {
    nelu::Package p(NELU_PID_INSTRUMENT_QUERY);
    p.set(98, "IF2601");
    p.set(8, -7);
    p.set(21, 3.25, 2);
    p.set(6, 'N');
    // The explicit length keeps the NUL and the C behind it; a plain literal would end after "AB".
    p.set(3, std::string("AB\0C", 4));  // any bytes
    p.set(262, int64_t{-5});
    tagDateTime t{2024, 3, 7, 9, 5, 0, 0};
    p.set(19, t);

    // The literal pins the number behind NELU_PID_INSTRUMENT_QUERY, which the C interface shares.
    EXPECT_EQ(p.pid(), 5);
    EXPECT_EQ(p.get<std::string>(98), "IF2601");
    EXPECT_EQ(p.get<int>(8), -7);
    EXPECT_EQ(p.get<std::string>(8), "-7");  // text form, no NUL
    EXPECT_EQ(p.get<double>(21), 3.25);
    EXPECT_EQ(p.get<int>(21), 3);  // cut as the C getter cuts
    // The text keeps the two decimals the setter was given, although the integer getter above
    // drops them.
    EXPECT_EQ(p.text(21), "3.25");
    EXPECT_EQ(p.get<char>(6), 'N');
    EXPECT_EQ(p.text(6), "N");
    EXPECT_EQ(p.text(3), std::string("AB\0C", 4));
    EXPECT_EQ(p.get<int64_t>(262), -5);
    EXPECT_EQ(p.text(19), "2024-03-07 09:05:00");
    ASSERT_TRUE(p.get<tagDateTime>(19).has_value());
    EXPECT_EQ(p.get<tagDateTime>(19)->minute, 5);
    EXPECT_FALSE(p.get<tagDateTime>(8).has_value());  // only a date-time field
    EXPECT_FALSE(p.get<int>(99).has_value());         // absent
    EXPECT_EQ(p.text(99), "");
    // A text longer than the first buffer the wrapper tries.
    std::string big(3000, 'x');
    // The 3000 characters must come back whole, so the wrapper has to try again with more room
    // rather than return a cut text.
    p.set(300, big);
    EXPECT_EQ(p.text(300), big);
}

TEST_F(CxxApi, CharacterMembersReadAsCharactersWhateverTheyHold) {
    nelu::Package p(NELU_PID_ORDER_INSERT);
    EXPECT_FALSE(p.get_char(74).has_value());
    EXPECT_EQ(p.set_char(74, '0'), nelu::SetResult::kStored);
    EXPECT_EQ(p.type(74), NELU_FT_CHAR);
    EXPECT_EQ(p.get_char(74), '0');
    nelu::Package received;  // as the decoder stores a character member
    // 49 is the code of '1'. get_char has to give the same answer whether the field holds a
    // character or its code as an integer.
    received.set(74, 49);
    EXPECT_EQ(received.type(74), NELU_FT_INT);
    EXPECT_EQ(received.get_char(74), '1');
}

TEST_F(CxxApi, RangeForVisitsEveryFieldInThePackagesOrder) {
    nelu::Package p(NELU_NO_PID);
    // The body must not run at all for an empty package; if it does, the failure names the field
    // found.
    for (nelu::Field f : p) ADD_FAILURE() << "empty package has field " << f.id();
    // The ids are out of order on purpose. The test asserts neither sorted nor insertion order,
    // just the order the C iteration gives.
    std::vector<int> set = {221, 2, 700, 155, 3};
    for (int id : set) ASSERT_EQ(p.set(id, std::to_string(id)), nelu::SetResult::kStored);
    std::vector<int> seen;
    std::vector<int> direct;
    for (nelu::Field f : p) {
        seen.push_back(f.id());
        EXPECT_EQ(f.type(), NELU_FT_STRING);
        EXPECT_EQ(f.text(), std::to_string(f.id()));
    }
    // A negative id ends the C iteration, so 0 would still count as a field.
    for (int id = API_FirstField(p.get()); id >= 0; id = API_NextField(p.get()))
        direct.push_back(id);
    EXPECT_EQ(seen, direct);
    // Both walks could skip or repeat the same field and still agree, so the count is checked
    // against what was set.
    EXPECT_EQ(seen.size(), set.size());

    // The copy has its own fields: clearing 221 in p below must not remove it here.
    nelu::Package copy = nelu::Package::copy_of(p);
    EXPECT_EQ(copy.pid(), NELU_NO_PID);
    EXPECT_EQ(copy.text(221), "221");
    p.clear(221);
    EXPECT_FALSE(p.has(221));
    EXPECT_TRUE(copy.has(221));
    p.clear();
    EXPECT_FALSE(p.has(2));
}

TEST_F(CxxApi, TextSetterCanRefuseAValueLongerThanItsRecordSlot) {
    // Field 98 is a text 20 member of the order record; field 150 is the
    // login record's 40-byte slot; field 300 has no slot in either.
    struct Case {
        int pid;
        int fid;
        size_t width;
    };
    // The limit depends on the record as well as the field, so field 98 is tried under two package
    // ids.
    const Case cases[] = {{NELU_PID_ORDER_INSERT, 98, 20},
                          {NELU_PID_LOGIN, NELU_FID_LOGIN_SLOT_150, 40},
                          {NELU_PID_INSTRUMENT_QUERY, 98, 20}};
    for (const Case& c : cases) {
        nelu::Package p(c.pid);
        // A text of exactly the slot's width fits, as no byte is kept for a terminator: 20
        // characters pass and 21 are refused.
        const std::string fits(c.width, 'a'), over(c.width + 1, 'b');
        // The refusal comes first, on a fresh package, so that the has() check proves nothing was
        // stored, not even a cut text.
        EXPECT_EQ(p.set(c.fid, over, nelu::TextLimit::refuse), nelu::SetResult::kTooLong);
        EXPECT_FALSE(p.has(c.fid)) << c.pid;
        EXPECT_EQ(p.set(c.fid, fits, nelu::TextLimit::refuse), nelu::SetResult::kStored);
        EXPECT_EQ(p.text(c.fid), fits);
        EXPECT_EQ(p.set(c.fid, over), nelu::SetResult::kStored) << c.pid;  // cut later
        // Without a slot in the record there is no width to compare with, so even 500 characters
        // pass with the limit on.
        EXPECT_EQ(p.set(300, std::string(500, 'c'), nelu::TextLimit::refuse),
                  nelu::SetResult::kStored);
    }
}

TEST(CxxCatalog, MembersAndNamesOfPackages) {
    const nelu::CatalogMember* m = nelu::catalog_member(NELU_PID_ORDER_INSERT, 200);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "OrderInsertFieldE_TAG");
    EXPECT_EQ(m->offset, 98u);
    EXPECT_STREQ(m->encoding, "decimal 12.4");
    // A received order status notice: the status record, then the error.
    m = nelu::catalog_member(NELU_RECEIVED_PID(NELU_TID_ORDER_STATUS), NELU_FID_ERROR_TEXT);
    // Packages that arrive have ids of their own, built from the transaction id by
    // NELU_RECEIVED_PID, and are looked up the same way.
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "ErrorField_TAG");
    m = nelu::catalog_member(NELU_RECEIVED_PID(NELU_TID_ORDER_STATUS), 227);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->offset, 127u);
    // A null pointer means no such member. The caller has to check it before reading the name or
    // offset.
    EXPECT_EQ(nelu::catalog_member(NELU_PID_ORDER_INSERT, 77), nullptr);
    EXPECT_EQ(nelu::catalog_member(6, 98), nullptr);
    EXPECT_STREQ(nelu::catalog_field_name(185), "NELU_FID_DATA_FLOW");
    // Member names and field names are looked up separately: field 200 is a member of the order
    // record above but has no field name.
    EXPECT_EQ(nelu::catalog_field_name(200), nullptr);
}

// What the callbacks saw, shared with the receive thread.
struct Seen {
    // Guards the other members. The callbacks write them on the receive thread, then notify
    // changed so that WaitFor looks again.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> pids;
    std::string orderRef;
    std::string errorCode;
    char more = 0;
    // Stays empty if get_char finds no character, which tells a missing member from any real
    // value.
    std::optional<char> direction;  // field 74 of the order's answer
    int directionCode = 0;
    // -2 means that no callback has tried a login yet; it is a value of its own next to 0 for
    // success and the -1 of a refusal.
    int calledBackLogin = -2;
    int closes = 0;

    template <class Pred>
    bool WaitFor(Pred pred) {
        // The predicate runs with the lock held, so it may read the members directly but must not
        // lock again. The result is false if it still does not hold after ten seconds.
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(10), pred);
    }
    // Takes no lock itself: call it from a WaitFor predicate or with the lock held.
    bool Has(int pid) {
        for (int p : pids)
            if (p == pid) return true;
        return false;
    }
};

// User, password and link key come from the options, so a test provokes a refusal by passing
// options that differ from those the gateway was started with.
nelu::Package LoginPackage(const cxx_test::GatewayOptions& o, int flow = 0) {
    nelu::Package login(NELU_PID_LOGIN);
    login.set(NELU_FID_USER_ID, o.user);
    login.set(NELU_FID_LOGIN_SLOT_150, o.password);
    login.set(NELU_FID_LINK_KEY, o.linkKey);
    login.set(NELU_FID_PROTOCOL_VERSION, "3");
    login.set(NELU_FID_DATA_FLOW, flow);
    return login;
}

TEST_F(CxxApi, ConnectionTradesAgainstTheSimulator) {
    cxx_test::GatewayOptions o;
    cxx_test::TestGateway gw(o);
    ASSERT_EQ(gw.Start(), 0);

    // Declared before the connection and so destroyed after it, because the receive callback holds
    // a reference to it.
    Seen seen;
    nelu::Connection conn;  // enciphered, compressed, auto-driven
    ASSERT_TRUE(conn);
    // The callbacks are set before the connect, so nothing that arrives can be missed.
    conn.on_receive([&seen](nelu::PackageView p) {
        std::lock_guard<std::mutex> g(seen.lock);
        seen.pids.push_back(p.pid());
        if (p.pid() == NELU_RECEIVED_PID(NELU_TID_ORDER_INSERT)) {
            seen.orderRef = p.text(144);
            seen.errorCode = p.text(NELU_FID_ERROR_CODE);
            // The fallback '?' here and -1 below cannot be mistaken for the expected values if the
            // field is missing.
            seen.more = p.get<char>(NELU_FID_MORE_FOLLOWS).value_or('?');
            seen.direction = p.get_char(74);
            seen.directionCode = p.get<int>(74).value_or(-1);
        }
        seen.changed.notify_all();
    });
    std::vector<int> errors;  // guarded by seen.lock
    conn.on_error([&](nelu::Result r, std::string_view) {
        std::lock_guard<std::mutex> g(seen.lock);
        errors.push_back(r.code());
    });

    ASSERT_EQ(conn.connect("127.0.0.1", gw.Port()), NELU_OK);
    EXPECT_TRUE(conn.connected());
    // The status of flow 0 is followed through the session: 1 here, 3 after the login and 2 after
    // the logout.
    EXPECT_EQ(conn.flow_status(0), 1);  // link not negotiated yet
    nelu::Package login = LoginPackage(o);
    nelu::Result r = conn.login(login, 5.0);
    ASSERT_TRUE(r) << r.message();
    ASSERT_TRUE(conn.login_answer());
    EXPECT_EQ(conn.login_answer().pid(), NELU_RECEIVED_PID(NELU_TID_LOGIN));
    EXPECT_EQ(conn.login_answer().text(NELU_FID_USER_ID), o.user);
    EXPECT_FALSE(conn.login_answer().has(NELU_FID_CIPHER_KEY));  // the key never shows
    EXPECT_EQ(conn.flow_status(0), 3);
    const int client = gw.WaitForClient(5000);
    // Asked of the gateway rather than of the connection, to prove that what travels on the wire
    // is enciphered and compressed.
    EXPECT_TRUE(gw.Enciphered(client));
    EXPECT_TRUE(gw.Compressed(client));

    nelu::Package order(NELU_PID_ORDER_INSERT);
    order.set(NELU_FID_INSTRUMENT_ID, "IF2601");
    order.set(NELU_FID_USER_ID, o.user);
    order.set(144, "17");
    // Four decimals match the record's member for field 200, which the catalog gives as decimal
    // 12.4.
    order.set(200, 3900.0, 4);
    order.set(108, 1.0, 4);
    order.set_char(74, '0');
    ASSERT_EQ(conn.send(order), NELU_OK);
    // The callback fills the fields of the order's answer under one hold of the lock, so once
    // orderRef is there the others are complete as well.
    ASSERT_TRUE(seen.WaitFor([&] { return !seen.orderRef.empty(); }));
    // The order record on the wire: field 98 at offset 75, 20 bytes.
    EXPECT_EQ(gw.ItemText(client, NELU_TID_ORDER_INSERT, 75, 20), "IF2601");
    {
        std::lock_guard<std::mutex> g(seen.lock);
        EXPECT_EQ(seen.orderRef, "17");
        EXPECT_EQ(seen.errorCode, "0");
        EXPECT_EQ(seen.more, 'N');
        // A character member arrives as the character's code.
        EXPECT_EQ(seen.directionCode, '0');
        EXPECT_EQ(seen.direction, '0');
    }
    // The order fills: a status notice and a trade notice follow.
    EXPECT_TRUE(seen.WaitFor([&] {
        return seen.Has(NELU_RECEIVED_PID(NELU_TID_ORDER_STATUS)) &&
               seen.Has(NELU_RECEIVED_PID(NELU_TID_TRADE_INSERT_SINGLE));
    }));

    nelu::Package logout(NELU_PID_LOGOUT);
    logout.set(NELU_FID_USER_ID, o.user);
    logout.set(NELU_FID_DATA_FLOW, 0);
    r = conn.logout(logout, 5.0);
    EXPECT_TRUE(r) << r.message();
    EXPECT_EQ(conn.logout_answer().pid(), NELU_RECEIVED_PID(NELU_TID_LOGOUT));
    // Logout ends the login but not the link: the status is 2 and not 0, and sending is refused
    // for want of a login.
    EXPECT_EQ(conn.flow_status(0), 2);
    EXPECT_EQ(conn.send(order), NELU_ERR_NOT_LOGGED_IN);
    conn.disconnect();
    EXPECT_FALSE(conn.connected());
    std::lock_guard<std::mutex> g(seen.lock);
    EXPECT_TRUE(errors.empty());
}

TEST_F(CxxApi, ConnectionResultsOfRefusalsAndCallbackThreads) {
    cxx_test::GatewayOptions o;
    o.refuseLoginCode = 13;
    cxx_test::TestGateway gw(o);
    ASSERT_EQ(gw.Start(), 0);
    const uint16_t port = gw.Port();

    // Neither enciphered nor compressed, but still auto-driven, unlike the default connection.
    nelu::Connection conn(nelu::ConnectionOptions{false, false, -1, -1, true});
    ASSERT_EQ(conn.connect("127.0.0.1", port), NELU_OK);
    nelu::Package login = LoginPackage(o);
    nelu::Result r = conn.login(login, 5.0);
    EXPECT_EQ(r.code(), 13);  // the exchange's own code, passed on
    EXPECT_STREQ(r.meaning(), "code sent by the exchange");
    // A refused login still leaves its answer behind, so the caller can read the error fields from
    // it.
    ASSERT_TRUE(conn.login_answer());
    EXPECT_EQ(conn.login_answer().text(NELU_FID_ERROR_CODE), "13");

    nelu::Package empty(NELU_PID_ORDER_INSERT);
    // Nobody is logged in here, yet the result names the package: its contents are checked before
    // the state of the session.
    EXPECT_EQ(conn.send(empty), NELU_ERR_EMPTY_PACKAGE);
    nelu::Package noPid;
    noPid.set(98, "x");
    EXPECT_EQ(conn.send(noPid), NELU_ERR_PID_NOT_SENDABLE);

    nelu::Connection none(nelu::ConnectionOptions{false, false, -1, -1, true});
    // Without a connection the login is refused before anything is exchanged, so there is no
    // answer to read either.
    EXPECT_EQ(none.login(login, 1.0), NELU_ERR_NOT_CONNECTED);
    EXPECT_FALSE(none.login_answer());
}

TEST_F(CxxApi, ConnectionReconnectsAndTellsTheLinkEvents) {
    cxx_test::GatewayOptions o;
    cxx_test::TestGateway gw(o);
    ASSERT_EQ(gw.Start(), 0);
    nelu::Connection conn;
    // Set before the connect, so that the loss of the link further down is repaired instead of
    // ending the session.
    ASSERT_EQ(conn.set_reconnect(5, 50), NELU_OK);
    std::mutex lock;
    std::condition_variable cond;
    std::vector<int> events;
    conn.on_link([&](int event, nelu::Result code, std::string_view) {
        std::lock_guard<std::mutex> l(lock);
        events.push_back(event);
        EXPECT_EQ(code, NELU_OK);
        cond.notify_all();
    });
    ASSERT_EQ(conn.connect("127.0.0.1", gw.Port()), NELU_OK);
    nelu::Package login = LoginPackage(o);
    ASSERT_TRUE(conn.login(login, 5.0));
    // The gateway closes the link, so the client sees a loss and not a disconnect of its own,
    // which would give it no cause to reconnect.
    ASSERT_EQ(gw.CloseClient(gw.WaitForClient(5000)), 0);
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(10), [&] { return !events.empty(); }));
        // The wait ends with the first event, and that must already be the link's return: the loss
        // is not announced as a link event before it.
        EXPECT_EQ(events, std::vector<int>{NELU_LINK_BACK});
    }
    // Back at 3 although the test called login just once: the reconnect has logged in again by
    // itself.
    EXPECT_EQ(conn.flow_status(0), 3);
    EXPECT_TRUE(conn.unanswered().empty());
}

TEST_F(CxxApi, CallbacksRunOnTheReceiveThreadAndMoveWithTheConnection) {
    cxx_test::GatewayOptions o;
    cxx_test::TestGateway gw(o);
    ASSERT_EQ(gw.Start(), 0);

    Seen seen;
    // Atomic because the test thread sets it and the callback thread reads it. The callback goes
    // through this pointer since first is a null connection after the move.
    std::atomic<nelu::Connection*> self{nullptr};
    nelu::Connection first(nelu::ConnectionOptions{true, true, -1, -1, true});
    first.on_receive([&](nelu::PackageView p) {
        nelu::Package again = LoginPackage(o);
        // A login waits for an answer that arrives on this very thread, so it must be refused at
        // once. It is called before seen.lock is taken, which keeps the lock free of library
        // calls.
        nelu::Result r = self.load()->login(again, 1.0);  // a callback thread
        std::lock_guard<std::mutex> g(seen.lock);
        seen.pids.push_back(p.pid());
        seen.calledBackLogin = r.code();
        seen.changed.notify_all();
    });
    first.on_close([&](nelu::Result, std::string_view) {
        std::lock_guard<std::mutex> g(seen.lock);
        ++seen.closes;
        seen.changed.notify_all();
    });
    // Moved before the connect: the callbacks go with it.
    nelu::Connection conn = std::move(first);
    EXPECT_FALSE(first);
    // Set before the connect, so the pointer is valid by the time the first callback can run.
    self = &conn;
    ASSERT_EQ(conn.connect("127.0.0.1", gw.Port()), NELU_OK);
    nelu::Package login = LoginPackage(o);
    ASSERT_TRUE(conn.login(login, 5.0));

    nelu::Package query(NELU_PID_INSTRUMENT_QUERY);
    query.set(117, "SIMEX");
    ASSERT_EQ(conn.send(query), NELU_OK);
    ASSERT_TRUE(seen.WaitFor([&] { return seen.calledBackLogin != -2; }));
    {
        // Further answers of the query still run the callback.
        std::lock_guard<std::mutex> g(seen.lock);
        EXPECT_EQ(seen.calledBackLogin, NELU_ERR_CALLBACK_THREAD);
    }

    const int client = gw.WaitForClient(5000);
    ASSERT_GT(gw.CloseClient(client), -1);
    EXPECT_TRUE(seen.WaitFor([&] { return seen.closes == 1; }));
    // Without set_reconnect the link stays down, and the status falls to 0.
    EXPECT_EQ(conn.flow_status(0), 0);
}

TEST_F(CxxApi, CallerDrivenConnectionLogsInWhileAnotherThreadDrivesIt) {
    cxx_test::GatewayOptions o;
    cxx_test::TestGateway gw(o);
    ASSERT_EQ(gw.Start(), 0);
    // The last option is false: the connection has no driver of its own, and run_event has to be
    // called for it.
    nelu::Connection conn(nelu::ConnectionOptions{true, true, -1, -1, false});
    EXPECT_EQ(conn.run_event(), NELU_ERR_EVENT_LOOP);  // not connected
    ASSERT_EQ(conn.connect("127.0.0.1", gw.Port()), NELU_OK);
    std::atomic<bool> stop{false};
    // The login below blocks this thread until its answer is handled, so the events are run on a
    // second one, with a short sleep between rounds to spare the processor.
    std::thread driver([&] {
        while (!stop.load()) {
            conn.run_event();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    nelu::Package login = LoginPackage(o);
    nelu::Result r = conn.login(login, 5.0);
    stop = true;
    // Joined before the results are checked, as destroying a thread that is still joinable would
    // end the program.
    driver.join();
    EXPECT_TRUE(r) << r.message();
    EXPECT_EQ(conn.flow_status(0), 3);
}

// What the library noted about a failure reaches the Result: the exchange's
// refusal, the gateway's negotiation refusal, the key length, the system
// error of a connect, and why the link went for a call refused after it.
TEST_F(CxxApi, FailedCallsCarryTheLibrarysText) {
    struct Case {
        const char* name;
        std::string password;
        std::string linkKey;
        int code;
        std::string text;
    };
    const cxx_test::GatewayOptions good;
    // Each case fails at another stage. "short" has 5 bytes and misses the minimum of 8;
    // "another-link-key" has 16, a valid length, and is refused by the gateway; the wrong password
    // gets past the negotiation and fails at the login.
    const Case cases[] = {
        {"wrong password", "wrong", good.linkKey, 13,
         "login refused, errcode:13, errtext:invalid user or password"},
        {"wrong link key", good.password, "another-link-key", NELU_NEGOTIATION_REFUSED,
         "link negotiation refused: link key does not match"},
        {"short link key", good.password, "short", NELU_ERR_SEND_LINK_KEY,
         "the link key (field 2) is 5 bytes long: it must be 8 to 30 bytes long"},
    };
    cxx_test::TestGateway gw(good);
    ASSERT_EQ(gw.Start(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so that no text from an earlier failure can be taken for
        // this one.
        nelu::Connection conn;
        ASSERT_EQ(conn.connect("127.0.0.1", gw.Port()), NELU_OK);
        cxx_test::GatewayOptions o = good;
        o.password = c.password;
        o.linkKey = c.linkKey;
        nelu::Package login = LoginPackage(o);
        const nelu::Result r = conn.login(login, 5.0);
        EXPECT_EQ(r.code(), c.code);
        EXPECT_EQ(r.text(), c.text);
        // message() carries the noted text in parentheses along with the code and its meaning.
        EXPECT_NE(r.message().find("(" + c.text + ")"), std::string::npos) << r.message();
        EXPECT_EQ(conn.last_error().code, c.code);
    }
    {
        SCOPED_TRACE("call checks note nothing");
        nelu::Connection conn;
        nelu::Package login = LoginPackage(good);
        EXPECT_EQ(conn.login(login, 1.0).text(), "");  // 3001 says it all
    }
}

TEST_F(CxxApi, ALinkThatDiesTellsWhyToTheCloseCallbackAndTheNextCall) {
    cxx_test::GatewayOptions o;
    // Held by pointer so that the test can destroy the gateway while the session is running.
    auto gw = std::make_unique<cxx_test::TestGateway>(o);
    ASSERT_EQ(gw->Start(), 0);
    Seen seen;
    nelu::Reason closedBecause;
    std::string closeText;
    nelu::Connection conn;
    // This form of the callback also gets the reason, which is copied out to compare with what the
    // connection reports later.
    conn.on_close([&](nelu::Result r, std::string_view text, const nelu::Reason& why) {
        std::lock_guard<std::mutex> g(seen.lock);
        closeText = std::string(text) + " " + std::to_string(r.code());
        closedBecause = why;
        ++seen.closes;
        seen.changed.notify_all();
    });
    ASSERT_EQ(conn.connect("127.0.0.1", gw->Port()), NELU_OK);
    nelu::Package login = LoginPackage(o);
    ASSERT_TRUE(conn.login(login, 5.0));
    EXPECT_EQ(conn.close_reason().code, NELU_CLOSE_NONE);

    gw.reset();  // the gateway goes away mid-session
    ASSERT_TRUE(seen.WaitFor([&] { return seen.closes == 1; }));
    // Read before seen.lock is taken, so the library is not called while holding a lock that the
    // close callback needs.
    const nelu::Reason reason = conn.close_reason();
    {
        std::lock_guard<std::mutex> g(seen.lock);
        EXPECT_EQ(closeText, "Connection Closed 1");  // as the C callback has it
        EXPECT_EQ(closedBecause.code, reason.code);
        EXPECT_EQ(closedBecause.text, reason.text);
    }
    // Whether the system reports an orderly close or a reset depends on the data in flight when
    // the socket goes, so either is accepted.
    EXPECT_TRUE(reason.code == NELU_CLOSE_BY_PEER || reason.code == NELU_CLOSE_RESET)
        << reason.code;
    EXPECT_FALSE(reason.text.empty());

    nelu::Package order(NELU_PID_ORDER_INSERT);
    order.set(NELU_FID_INSTRUMENT_ID, "IF2601");
    const nelu::Result r = conn.send(order);
    EXPECT_EQ(r, NELU_ERR_NOT_LOGGED_IN);
    // The code names the missing login; the text adds the cause kept from the closed link, so a
    // caller without a close callback learns it too.
    EXPECT_EQ(r.text(), "the link closed: " + reason.text);

    // The two-argument form still works.
    nelu::Connection other;
    other.on_close([](nelu::Result, std::string_view) {});
}

TEST_F(CxxApi, ConnectToAPortWithoutAListener) {
    uint16_t port = 0;
    {
        // The gateway is started just to obtain a port number and is gone at the end of this
        // block, so the connect finds no listener there.
        cxx_test::TestGateway gw;
        ASSERT_EQ(gw.Start(), 0);
        port = gw.Port();
    }
    nelu::Connection conn;
    nelu::Result r = conn.connect("127.0.0.1", port, 1000);
    EXPECT_EQ(r, NELU_ERR_CONNECT);
    EXPECT_STREQ(r.name(), "NELU_ERR_CONNECT");
    // The system's reason comes with it.
    const std::string noted = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": ";
    // rfind with position 0 tests for a prefix, since std::string has no starts_with in C++17.
    EXPECT_EQ(r.text().rfind(noted, 0), 0u) << r.text();
    EXPECT_NE(r.text().find("(system error "), std::string::npos) << r.text();
    EXPECT_EQ(conn.last_error().text, r.text());
    // A missing host is an argument error with a code of its own, not a failed connection.
    EXPECT_EQ(conn.connect(nullptr, port), NELU_ERR_NULL_ARGUMENT);
}

}  // namespace
