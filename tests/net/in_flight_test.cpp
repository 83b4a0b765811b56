// The table of requests waiting for their answers: answers take the oldest
// request of their kind and number, a failed write takes back its own entry
// even after the link closed, and a full table forgets its oldest entries
// but counts them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/InFlightTable.h"

namespace {

constexpr int kAnswer = 0x10000;

std::vector<std::pair<int, int>> Closed(InFlightTable& table, int* count = nullptr) {
    NeluUnanswered out[InFlightTable::kCapacity] = {};
    const int n = table.LastClosed(out, InFlightTable::kCapacity);
    if (count != nullptr) *count = n;
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < n && i < InFlightTable::kCapacity; ++i)
        got.emplace_back(out[i].pid, out[i].seq_no);
    return got;
}

TEST(InFlightTable, AnswersTakeTheOldestRequestOfTheirKindAndNumber) {
    auto table = std::make_unique<InFlightTable>();
    EXPECT_TRUE(table->Empty());
    table->Sent(1, 8, 1);
    table->Sent(1, 3, 1);
    table->Sent(1, 8, 1);
    table->Sent(1, 8, 5);
    table->Answered(kAnswer + 8, 'Y', 1);  // not the last package: nothing
    table->Answered(kAnswer + 8, 'N', 1);  // the first query of number 1
    table->Answered(kAnswer + 3, 'N', 2);  // another number: nothing
    table->Answered(0x11003, 'N', 1);      // a notice: nothing
    table->Answered(8, 'N', 1);            // not an answer: nothing
    EXPECT_FALSE(table->Empty());
    table->LinkClosed();
    EXPECT_TRUE(table->Empty());
    EXPECT_EQ(Closed(*table), (std::vector<std::pair<int, int>>{{3, 1}, {8, 1}, {8, 5}}));
}

TEST(InFlightTable, AFailedWriteTakesBackItsEntryAlsoAfterTheClose) {
    auto table = std::make_unique<InFlightTable>();
    table->Sent(4, 8, 1);
    table->Sent(4, 8, 2);
    table->SendFailed(4, 8, 2);
    table->Sent(4, 3, 7);
    table->LinkClosed();
    table->SendFailed(4, 3, 7);  // its write failed after the close noted it
    table->SendFailed(5, 8, 1);  // another link's request: nothing
    EXPECT_EQ(Closed(*table), (std::vector<std::pair<int, int>>{{8, 1}}));
}

TEST(InFlightTable, AFullTableForgetsItsOldestButCountsThem) {
    auto table = std::make_unique<InFlightTable>();
    const int sent = InFlightTable::kCapacity + 3;
    for (int i = 1; i <= sent; ++i) table->Sent(1, 8, i);
    table->LinkClosed();
    int count = 0;
    const auto got = Closed(*table, &count);
    EXPECT_EQ(count, sent);
    ASSERT_EQ(got.size(), static_cast<size_t>(InFlightTable::kCapacity));
    EXPECT_EQ(got.front().second, 4);
    EXPECT_EQ(got.back().second, sent);
    // The next close reports only its own link.
    table->LinkClosed();
    EXPECT_EQ(table->LastClosed(nullptr, 0), 0);
}

}  // namespace
