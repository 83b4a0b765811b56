// The inbox of received packages between two threads, as a connection uses
// it: the library's receive thread stores, a reader takes in batches. With
// a bound and a wait the writer is held up until the reader makes room, so
// nothing is dropped and every package arrives once, in order; a close
// wakes a waiting reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ApiFixture.h"

namespace package_api_test {
namespace {

class InboxThreads : public ApiTest {};

TEST_F(InboxThreads, ABoundedInboxHoldsTheWriterUpAndLosesNothing) {
    constexpr int kPackages = 20000;
    Inbox box(nelu_inbox_create(64, 5000));
    std::thread writer([&] {
        Package p = Alloc(0x10003);
        for (int i = 1; i <= kPackages; ++i) {
            API_SFInt(p.get(), 8, i);
            nelu_inbox_receive(box.get(), nullptr, p.get());
        }
        nelu_inbox_close(box.get());
    });
    std::vector<int> seen;
    std::vector<unsigned char> out(4096);
    int consumed = 0;
    for (;;) {
        const int n =
            nelu_inbox_take(box.get(), out.data(), static_cast<int>(out.size()), 5000, consumed);
        if (n < 0) break;
        ASSERT_LE(n, static_cast<int>(out.size()));
        const std::vector<int> got = InboxValues(out, n);
        consumed = static_cast<int>(got.size());
        seen.insert(seen.end(), got.begin(), got.end());
        ASSERT_LE(nelu_inbox_count(box.get()), 64 + consumed);
    }
    writer.join();
    ASSERT_EQ(seen.size(), static_cast<size_t>(kPackages));
    for (int i = 0; i < kPackages; ++i) ASSERT_EQ(seen[i], i + 1);
    EXPECT_EQ(nelu_inbox_dropped(box.get(), nullptr), 0);
}

TEST_F(InboxThreads, ACloseWakesAWaitingReader) {
    Inbox box(nelu_inbox_create(0, 0));
    std::vector<unsigned char> out(256);
    int result = 0;
    std::thread reader([&] { result = nelu_inbox_take(box.get(), out.data(), 256, -1, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    nelu_inbox_close(box.get());
    reader.join();
    EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace package_api_test
