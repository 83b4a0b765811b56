#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "session/NeluSys.h"

// The session of a connection's current link. The slot owns it; a call
// borrows it for the length of that call (Borrow), and a
// replacement frees the old session only after its last borrower has let it
// go, so nothing is freed while a caller can still reach it.
//
// Borrowing takes no lock: two generations alternate, each with its own slot
// and its own count of borrowers. A borrower counts itself in the current
// generation and keeps the session only when the generation did not move
// meanwhile; a replacement installs the new session in the other slot, moves
// the generation on and waits for the old generation's count to reach zero.
// Borrowers of one connection never wait for each other or for another
// connection.
class SessionSlot {
  public:
    // A borrowed session (null when the slot is empty); returned on
    // destruction.
    class Borrowed {
      public:
        Borrowed(const Borrowed&) = delete;
        Borrowed& operator=(const Borrowed&) = delete;
        ~Borrowed() { m_count->fetch_sub(1); }
        NeluSys* get() const { return m_session; }
        NeluSys* operator->() const { return m_session; }
        explicit operator bool() const { return m_session != nullptr; }

      private:
        friend class SessionSlot;
        Borrowed(std::atomic<int>* count, NeluSys* session) : m_count(count), m_session(session) {}
        std::atomic<int>* m_count;
        NeluSys* m_session;
    };

    SessionSlot() = default;
    ~SessionSlot() { Replace(nullptr); }
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;

    // Every user of the session borrows it, the receive loop included (for
    // its whole run, or for one caller-driven turn).
    Borrowed Borrow() const;
    // Installs `next` and frees the previous session once nobody borrows it
    // any more; waits for that. Never called by a borrower.
    void Replace(std::unique_ptr<NeluSys> next);

  private:
    struct Generation {
        std::unique_ptr<NeluSys> session;
        std::atomic<NeluSys*> published{nullptr};
        mutable std::atomic<int> borrowers{0};
    };
    Generation m_generations[2];
    std::atomic<unsigned> m_generation{0};
    // Serialises replacements.
    std::mutex m_replaceLock;
};
