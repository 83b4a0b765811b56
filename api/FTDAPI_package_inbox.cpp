// A queue of received packages in their field list form, filled by the
// receive callback on the library's threads and drained in batches by a
// reader: an interpreter binding reads many packages per call and never runs
// code of its own on the library's threads.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "NeluFTDAPI.h"
#include "api/ExportGuard.h"
#include "package/MsgPackage.h"

struct NeluInbox {
    std::mutex lock;
    std::condition_variable readable;  // an item, or closed
    std::condition_variable room;      // a count below the limit, or closed
    std::deque<std::vector<unsigned char>> items;
    std::vector<std::vector<unsigned char>> spare;  // buffers of taken items, for reuse
    int limit = 0;                                  // 0: no bound
    int waitMs = 0;
    int handedOut = 0;  // taken but not yet reported consumed: still counted
    bool closed = false;
    long long dropped = 0;
    int lastDroppedPid = 0;

    int Count() const { return static_cast<int>(items.size()) + handedOut; }
    bool Full() const { return limit > 0 && Count() >= limit; }
};

namespace {

constexpr size_t kSpareLimit = 64;

constexpr size_t kFirstSize = 1024;

int Receive(NeluInbox& box, MsgPackage* pkg) {
    // The form is written once, into a buffer of an earlier package where
    // there is one (its size, then again only when it did not fit), and
    // queued under the lock.
    std::vector<unsigned char> buf;
    {
        std::lock_guard<std::mutex> hold(box.lock);
        if (!box.spare.empty()) {
            buf = std::move(box.spare.back());
            box.spare.pop_back();
        }
    }
    buf.resize(std::max(buf.capacity(), kFirstSize));
    int n = nelu_package_fields(pkg, buf.data(), static_cast<int>(buf.size()));
    if (n < 0) return 0;
    if (static_cast<size_t>(n) > buf.size()) {
        buf.resize(static_cast<size_t>(n));
        nelu_package_fields(pkg, buf.data(), n);
    }
    buf.resize(static_cast<size_t>(n));
    std::unique_lock<std::mutex> hold(box.lock);
    if (box.Full() && box.waitMs > 0)
        box.room.wait_for(hold, std::chrono::milliseconds(box.waitMs),
                          [&] { return !box.Full() || box.closed; });
    if (box.Full()) {
        ++box.dropped;
        box.lastDroppedPid = API_GetPID(pkg);
        if (box.spare.size() < kSpareLimit) box.spare.push_back(std::move(buf));
        return 0;
    }
    box.items.push_back(std::move(buf));
    box.readable.notify_one();
    return 0;
}

}  // namespace

extern "C" NELU_API NeluInbox* nelu_inbox_create(int limit, int wait_ms) {
    return Guard<NeluInbox*>(__func__, nullptr, [&] {
        auto* box = new NeluInbox;
        box->limit = limit > 0 ? limit : 0;
        box->waitMs = wait_ms > 0 ? wait_ms : 0;
        return box;
    });
}

extern "C" NELU_API void nelu_inbox_free(NeluInbox* box) {
    delete box;
}

extern "C" NELU_API void nelu_inbox_set(NeluInbox* box, int limit, int wait_ms) {
    if (box == nullptr) return;
    std::lock_guard<std::mutex> hold(box->lock);
    box->limit = limit > 0 ? limit : 0;
    box->waitMs = wait_ms > 0 ? wait_ms : 0;
    box->room.notify_all();
}

extern "C" NELU_API int nelu_inbox_receive(void* inbox, ExchangeConnection*, MsgPackage* pkg) {
    if (inbox == nullptr || pkg == nullptr) return 0;
    return Guard(__func__, 0, [&] { return Receive(*static_cast<NeluInbox*>(inbox), pkg); });
}

extern "C" NELU_API int nelu_inbox_take(NeluInbox* box, unsigned char* out, int size,
                                        int timeout_ms, int consumed) {
    if (box == nullptr) return -1;
    return Guard(__func__, -1, [&] {
        std::unique_lock<std::mutex> hold(box->lock);
        if (consumed > 0) {
            box->handedOut = consumed < box->handedOut ? box->handedOut - consumed : 0;
            box->room.notify_all();
        }
        auto ready = [&] { return !box->items.empty() || box->closed; };
        if (timeout_ms < 0)
            box->readable.wait(hold, ready);
        else if (timeout_ms > 0)
            box->readable.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready);
        if (box->items.empty()) return box->closed ? -1 : 0;
        const size_t room = out != nullptr && size > 0 ? static_cast<size_t>(size) : 0;
        const size_t first = 4 + box->items.front().size();
        if (first > room) return first > INT32_MAX ? INT32_MAX : static_cast<int>(first);
        size_t at = 0;
        while (!box->items.empty() && at + 4 + box->items.front().size() <= room) {
            std::vector<unsigned char>& item = box->items.front();
            const auto n = static_cast<uint32_t>(item.size());
            std::memcpy(out + at, &n, 4);
            std::memcpy(out + at + 4, item.data(), n);
            at += 4 + n;
            if (box->spare.size() < kSpareLimit) box->spare.push_back(std::move(item));
            box->items.pop_front();
            ++box->handedOut;
        }
        return static_cast<int>(at);
    });
}

extern "C" NELU_API void nelu_inbox_close(NeluInbox* box) {
    if (box == nullptr) return;
    std::lock_guard<std::mutex> hold(box->lock);
    box->closed = true;
    box->readable.notify_all();
    box->room.notify_all();
}

extern "C" NELU_API void nelu_inbox_reopen(NeluInbox* box) {
    if (box == nullptr) return;
    std::lock_guard<std::mutex> hold(box->lock);
    box->closed = false;
}

extern "C" NELU_API int nelu_inbox_count(NeluInbox* box) {
    if (box == nullptr) return 0;
    std::lock_guard<std::mutex> hold(box->lock);
    return box->Count();
}

extern "C" NELU_API long long nelu_inbox_dropped(NeluInbox* box, int* last_pid) {
    if (box == nullptr) return 0;
    std::lock_guard<std::mutex> hold(box->lock);
    if (last_pid != nullptr) *last_pid = box->lastDroppedPid;
    return box->dropped;
}
