#pragma once

// Notes whether two calls into one service access ever ran at the same
// time: the real accesses keep their proxies unguarded, so an observable
// must never use one from two threads.

#include <atomic>

namespace platwatch::test {

struct Overlap_probe {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    class Call {
    public:
        explicit Call(Overlap_probe& probe) : m_probe(probe)
        {
            if (m_probe.inside.fetch_add(1) != 0) {
                m_probe.overlapped = true;
            }
        }
        ~Call() { m_probe.inside.fetch_sub(1); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        Overlap_probe& m_probe;
    };
};

} // namespace platwatch::test
