#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_system_call.h"
#include "nx/testing/log_capture.h"
#include "service_observables.h"

namespace platwatch {
namespace {

using namespace std::chrono_literals;

struct Null_listener final : ObservableListener {
    void on_observable_state(Observable&, const std::string&, bool) override {}
};

// The update manager, found and answering at once, which notes whether two
// of its calls ever ran at the same time. Like the real access, it keeps
// its proxy unguarded: the observable must not use it from two threads.
struct Scripted_ucm final : ARA_UCM_API_Interface {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    bool proxy = false;

    class Call {
    public:
        explicit Call(Scripted_ucm& ucm) : m_ucm(ucm)
        {
            if (m_ucm.inside.fetch_add(1) != 0) {
                m_ucm.overlapped = true;
            }
        }
        ~Call() { m_ucm.inside.fetch_sub(1); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        Scripted_ucm& m_ucm;
    };

    nx::com::Future<Versions> get_versions() override
    {
        const Call call(*this);
        nx::com::Promise<Versions> promise;
        promise.set_value(Versions{});
        return promise.get_future();
    }
    std::vector<Handle> find_service() override
    {
        const Call call(*this);
        return std::vector<Handle>(1);
    }
    void create_proxy(const std::vector<Handle>&) override
    {
        const Call call(*this);
        // A proxy takes a moment to build.
        std::this_thread::sleep_for(1ms);
        proxy = true;
    }
    bool is_proxy_available() override
    {
        const Call call(*this);
        return proxy;
    }
};

// A reconnect (init_api, from the evaluating timer after failures) and the
// check (from the checking timer) run on two threads and share one access.
TEST(UcmObservableTest, AReconnectAndTheCheckNeverUseTheProxyAtOnce)
{
    nx::testing::Log_capture log;
    Null_listener listener;
    auto system = std::make_shared<test::Fake_system_call>();
    auto ucm = std::make_shared<Scripted_ucm>();
    UCMObservable observable(&listener, 100, 1, "pkgmand", system, [&] { return ucm; });
    observable.init_api();
    std::thread reconnecting([&] {
        for (int i = 0; i < 100; ++i) {
            observable.init_api();
        }
    });
    int answered = 0;
    for (int i = 0; i < 100; ++i) {
        answered += observable.check_api() ? 1 : 0;
    }
    reconnecting.join();
    EXPECT_FALSE(ucm->overlapped);
    EXPECT_EQ(answered, 100);
    EXPECT_TRUE(log.contains_text("connected to UCM daemon"));
}

} // namespace
} // namespace platwatch
