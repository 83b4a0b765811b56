#pragma once

#include "net/ExchangeConnection.h"

namespace bench_support {

// The state a successful login on data flow 0 leaves on a connection, set
// without a gateway, so that sends and deliveries run their whole road on a
// link no login went over. Shared by the benchmarks and the tests that need
// such a link.
inline void MarkLoggedIn(ExchangeConnection& conn) {
    conn.m_linkResult.store(0);
    conn.m_dataFlow.store(0);
    conn.m_flowStatus[0].store(1);
}

}  // namespace bench_support
