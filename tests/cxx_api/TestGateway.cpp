/*
 * Runs a gateway simulator on behalf of tests that must not see its headers. The constructor turns
 * the options into a simulator configuration once, and the methods then forward to that one
 * simulator, which lives as long as the TestGateway. Start has to succeed before Port or the
 * waiting calls are of use.
 */
#include "TestGateway.h"

#include "tools/gwsim/GatewaySimulator.h"

namespace cxx_test {

struct TestGateway::Impl {
    explicit Impl(gwsim::SimConfig cfg) : sim(std::move(cfg)) {}
    gwsim::GatewaySimulator sim;
};

namespace {
gwsim::SimConfig Config(const GatewayOptions& o) {
    gwsim::SimConfig cfg;
    cfg.users = {{o.user, o.password}};
    cfg.linkKey = o.linkKey;
    cfg.idleHeartbeatMs = o.heartbeatMs;
    cfg.login.sendC3 = o.c3;
    cfg.faults.refuseLoginCode = o.refuseLoginCode;
    return cfg;
}
}  // namespace

TestGateway::TestGateway(const GatewayOptions& options)
    : m_impl(std::make_unique<Impl>(Config(options))) {}

TestGateway::~TestGateway() = default;

int TestGateway::Start() {
    return m_impl->sim.Start();
}

uint16_t TestGateway::Port() const {
    return m_impl->sim.Port();
}

int TestGateway::WaitForClient(int timeoutMs, int nth) {
    return m_impl->sim.WaitForClient(timeoutMs, nth);
}

std::string TestGateway::ItemText(int clientId, uint32_t tid, size_t offset, size_t width,
                                  int timeoutMs) {
    std::unique_ptr<gwsim::RecordedFrame> f = m_impl->sim.WaitForTid(clientId, tid, timeoutMs);
    // A timeout and a frame without items both read as "none", so a caller cannot tell them apart.
    if (!f || f->items.empty()) return "none";
    return f->items.front().Text(offset, width);
}

bool TestGateway::Enciphered(int clientId) const {
    return m_impl->sim.Client(clientId).enciphered;
}

bool TestGateway::Compressed(int clientId) const {
    return m_impl->sim.Client(clientId).compressed;
}

int TestGateway::CloseClient(int clientId) {
    return m_impl->sim.CloseClient(clientId);
}

}  // namespace cxx_test
