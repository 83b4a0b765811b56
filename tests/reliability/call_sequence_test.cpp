// Random programs of export calls on four threads sharing two connections,
// against the simulator and its faults: the seeded twin of the
// fuzz_call_sequence fuzzer, so that the thread sanitizer sees the same
// crossings of connect, disconnect, turns, logins and sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "fuzz/CallProgram.h"
#include "reliability/ReliabilitySupport.h"

namespace {

// NELU_CALL_PROGRAMS raises the number of programs for a longer run.
int ProgramCount() {
    const char* n = std::getenv("NELU_CALL_PROGRAMS");
    return n != nullptr ? std::atoi(n) : 24;
}

TEST(CallSequence, SeededProgramsOnSharedConnectionsEndAndKeepTheirContracts) {
    using namespace call_program;
    // Links that get as far as a login and sends need connects and logins
    // more often than faults, which last until the next healthy step.
    std::vector<double> weight(kOpCount, 1.0);
    for (Op op : {kConnect, kLogin, kSendOrder, kSendQuery, kRunTurns}) weight[op] = 4.0;
    for (Op op : {kSimSilent, kSimCloseAfter, kLoginBadKey, kSetOptions}) weight[op] = 0.3;
    std::discrete_distribution<int> pick(weight.begin(), weight.end());
    std::mt19937 random(20261230);
    const int programs = ProgramCount();
    for (int p = 0; p < programs; ++p) {
        std::vector<uint8_t> bytes{static_cast<uint8_t>(random())};
        // Threads 0 and 1 open and log in their own connection first; the
        // other two cross them from the start.
        for (uint8_t t = 0; t < 2; ++t) {
            for (Op op : {kConnect, kLogin, kRunTurns}) {
                bytes.push_back(static_cast<uint8_t>(t | t << 2 | op << 3));
                bytes.push_back(static_cast<uint8_t>(random()));
            }
        }
        for (int step = 0, steps = 8 + random() % 40; step < steps; ++step) {
            bytes.push_back(static_cast<uint8_t>((random() & 7) | pick(random) << 3));
            bytes.push_back(static_cast<uint8_t>(random()));
        }
        SCOPED_TRACE(p);
        call_program::Play(bytes.data(), bytes.size());
    }
    if (std::getenv("NELU_CALL_PROGRAMS") != nullptr) call_program::PrintReach();
    // The simulator served the programs' links without keeping them.
    EXPECT_LE(call_program::Rig::Get().Sim().Memory().clients, 64u);
}

}  // namespace
