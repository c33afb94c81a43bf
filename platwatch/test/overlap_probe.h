#pragma once

// Notes whether two calls into one service access ever ran at the same
// time: the real accesses keep their proxies unguarded, so an observable
// must never use one from two threads.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

// A service access, found at once, whose proxy takes a moment to build; the
// concrete double adds the service's own call (under a Call as well).
template <typename Access>
struct Probed_access : Access, Overlap_probe {
    using Handle = typename Access::Handle;
    bool proxy = false;

    std::vector<Handle> find_service() override
    {
        const Call call(*this);
        return std::vector<Handle>(1);
    }
    void create_proxy(const std::vector<Handle>&) override
    {
        const Call call(*this);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        proxy = true;
    }
    bool is_proxy_available() override
    {
        const Call call(*this);
        return proxy;
    }
};

// A reconnect (init_api, from the evaluating timer after failures) on one
// thread and the check (from the checking timer) on this one, `rounds`
// each: how many checks were answered.
template <typename ObservableT>
int reconnect_while_checking(ObservableT& observable, int rounds)
{
    observable.init_api();
    std::thread reconnecting([&] {
        for (int i = 0; i < rounds; ++i) {
            observable.init_api();
        }
    });
    int answered = 0;
    for (int i = 0; i < rounds; ++i) {
        answered += observable.check_api() ? 1 : 0;
    }
    reconnecting.join();
    return answered;
}

} // namespace platwatch::test
