#include "net/SessionSlot.h"

#include <chrono>
#include <thread>

SessionSlot::Borrowed SessionSlot::Borrow() const {
    for (;;) {
        const unsigned generation = m_generation.load();
        const Generation& g = m_generations[generation & 1];
        g.borrowers.fetch_add(1);
        // Counted before the generation is checked again: a replacement that
        // moved on after this check waits for the count.
        if (m_generation.load() == generation) return Borrowed(&g.borrowers, g.published.load());
        g.borrowers.fetch_sub(1);
    }
}

void SessionSlot::Replace(std::unique_ptr<NeluSys> next) {
    std::lock_guard<std::mutex> lock(m_replaceLock);
    const unsigned old = m_generation.load();
    Generation& from = m_generations[old & 1];
    Generation& to = m_generations[(old + 1) & 1];
    // The other generation's borrowers left at the last replacement; any that
    // count themselves there now see the generation unchanged or moved on
    // and let go without reading the slot.
    to.session = std::move(next);
    to.published.store(to.session.get());
    m_generation.store(old + 1);
    while (from.borrowers.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    from.published.store(nullptr);
    from.session.reset();
}
