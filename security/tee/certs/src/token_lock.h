#pragma once

// Operations that change the client objects run alone; the others may run
// together. Without this, a re-key could remove a key between another
// thread's lookup and its signature. A change waiting for its turn holds
// back new readers, so that a steady stream of them cannot starve it.

#include <mutex>
#include <shared_mutex>

namespace qzg::tee {

class Token_lock {
public:
    class Reading {
    public:
        explicit Reading(Token_lock& lock) : m_lock(pass_gate(lock)) {}

    private:
        static std::shared_mutex& pass_gate(Token_lock& lock)
        {
            std::lock_guard gate(lock.m_gate);
            return lock.m_access;
        }

        std::shared_lock<std::shared_mutex> m_lock;
    };

    class Changing {
    public:
        explicit Changing(Token_lock& lock) : m_gate(lock.m_gate), m_lock(lock.m_access) {}

    private:
        std::unique_lock<std::mutex> m_gate;
        std::unique_lock<std::shared_mutex> m_lock;
    };

private:
    std::mutex m_gate;
    std::shared_mutex m_access;
};

Token_lock& token_lock();

} // namespace qzg::tee
