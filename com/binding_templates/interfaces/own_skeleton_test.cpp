// A task of a skeleton (a method's handler, or the end of a consumer's
// connection) that withdraws or makes its own skeleton's offer while, on
// another thread, the owner withdraws the offer or destroys the skeleton.
// Neither waits for the other for good; the owner's side returns only once
// the handler has returned; the skeleton ends offered or not as the last of
// them decided, and a skeleton going away is not offered again. Each case
// runs in a fresh process: should the two wait for each other, that process
// ends at its limit, not the test program.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/thread_state.h"
#include "oz/com/cpp_binding/skeleton/service_port.h"
#include "oz/com/exceptions.h"
#include "oz/dm/genericuds/GenericUDSService.h"
#include "test_support.h"

namespace oz::com::binding_test {
namespace {

using oz::com::cpp_binding::Method_call_processing_mode;
using oz::dm::genericuds::GenericUDSService;
using oz::dm::genericuds::proxy::GenericUDSServiceProxy;
using oz::dm::genericuds::skeleton::GenericUDSServiceSkeleton;
using Bytes = std::vector<std::uint8_t>;
using Meta = std::map<std::string, std::string>;
using Uds_output = GenericUDSService::HandleMessage::Output;

// What the task does to its own skeleton.
enum class Own_act { stop_offer, offer_again };
// Who meets it on another thread.
enum class Meeting { owner_stops, destroyed };
// Where the task is held: before it acts, while the owner's side already
// waits for it, or after, so that the owner's side comes once it acted.
enum class Held { before_acting, after_acting };
// Which task: a method call's handler, or the end of a consumer's
// connection (the only task of the polling mode, whose calls run on the
// application's own thread).
enum class Task { method_call, consumer_end };

struct Case {
    Method_call_processing_mode mode;
    Task task;
    Meeting meeting;
    Own_act act;
    Held held;
};

// What one case saw. Kept outside the skeleton: the task still uses it
// while the skeleton's destructor runs.
struct Scene {
    Own_act act;
    Held held;
    std::atomic<bool> task_returned{false};
    std::atomic<bool> meeting_returned{false};
    std::atomic<bool> meeting_returned_first{false};
    std::atomic<bool> offer_refused{false};
    nx::testing::Gate gate;
};

void act_on_own(GenericUDSServiceSkeleton& skeleton, Scene& scene)
{
    if (scene.held == Held::before_acting) {
        scene.gate.pass();
    }
    try {
        if (scene.act == Own_act::stop_offer) {
            skeleton.StopOfferService();
        } else {
            skeleton.OfferService();
        }
    } catch (const oz::com::Illegal_state_exception&) {
        scene.offer_refused = true;
    }
    if (scene.held == Held::after_acting) {
        scene.gate.pass();
    }
    scene.meeting_returned_first = scene.meeting_returned.load();
    scene.task_returned = true;
}

constexpr std::uint8_t acts_on_own = 0x32;

class Self_acting_uds final : public GenericUDSServiceSkeleton {
public:
    Self_acting_uds(Method_call_processing_mode mode, Scene& scene) : GenericUDSServiceSkeleton("uds", mode), m_scene(scene)
    {}

    nx::com::Future<void> Cancel(const Meta&) override { return ready_future(); }

    nx::com::Future<Uds_output> HandleMessage(const std::uint8_t& sid, const Bytes& request, const Meta&) override
    {
        if (sid == acts_on_own) {
            // Taken before the gate: past it, this class's part of the
            // object may be gone already, the skeleton's not yet.
            Scene& scene = m_scene;
            GenericUDSServiceSkeleton& skeleton = *this;
            act_on_own(skeleton, scene);
        }
        return ready_future(Uds_output{request});
    }

private:
    Scene& m_scene;
};

// True once a call of a new proxy is answered with its value; in polling
// mode the application polls meanwhile.
bool serves(GenericUDSServiceSkeleton& skeleton, Method_call_processing_mode mode)
{
    std::atomic<bool> polling{mode == Method_call_processing_mode::poll};
    std::jthread poller([&] {
        while (polling) {
            if (!skeleton.impl().dispatcher->process_next_method_call().get()) {
                std::this_thread::yield();
            }
        }
    });
    GenericUDSServiceProxy proxy(find_one<GenericUDSServiceProxy>("uds"));
    const bool answered = eventually([&] {
        try {
            auto answer = proxy.HandleMessage(0, {2}, {});
            return ready(answer) && answer.get().response_data == Bytes{2};
        } catch (const oz::com::Infrastructure_exception&) {
            return false;
        }
    });
    polling = false;
    return answered;
}

std::string meet(const Case& c)
{
    Scene scene;
    scene.act = c.act;
    scene.held = c.held;
    auto service = std::make_unique<Self_acting_uds>(c.mode, scene);
    GenericUDSServiceSkeleton* const skeleton = service.get();
    const auto port = service->impl().pport.get_service_port();
    service->OfferService();
    std::optional<GenericUDSServiceProxy> proxy(find_one<GenericUDSServiceProxy>("uds"));
    std::optional<nx::com::Future<Uds_output>> answer;
    if (c.task == Task::method_call) {
        answer = proxy->HandleMessage(acts_on_own, {1}, {});
    } else {
        service->impl().dispatcher->set_consumer_end_handler(
            [skeleton, &scene](const oz::com::connector::Caller&) { act_on_own(*skeleton, scene); });
        proxy.reset();
    }
    if (!scene.gate.wait_held()) {
        return "the task never ran";
    }

    std::atomic<pid_t> meeting_thread{0};
    std::thread meeting([&] {
        meeting_thread = ::gettid();
        if (c.meeting == Meeting::owner_stops) {
            service->StopOfferService();
        } else {
            service.reset();
        }
        scene.meeting_returned = true;
    });
    const bool met = c.held == Held::before_acting
        // Once no call finds a way in, the owner's side goes on to wait for
        // the running task.
        ? eventually([&] { return !port->get_method_call_handler(); })
        // The owner's side waits for the task that acted, or wrongly is done.
        : eventually([&] {
              return scene.meeting_returned || (meeting_thread != 0 && nx::testing::thread_sleeps(meeting_thread));
          });
    scene.gate.open();
    if (!met || !eventually([&] { return scene.task_returned && scene.meeting_returned; })) {
        // Neither can be ended from here: the process goes, and says why.
        std::fprintf(stderr, "the task and its owner's side wait for each other\n");
        std::_Exit(1);
    }
    meeting.join();

    if (scene.meeting_returned_first) {
        return "the owner's side returned while the task still ran";
    }
    if (answer && !ready(*answer)) {
        return "the acting call was left waiting";
    }
    if (c.meeting == Meeting::owner_stops && answer && answer->get().response_data != Bytes{1}) {
        return "the acting call was answered with another value";
    }
    const bool refusal_due =
        c.meeting == Meeting::destroyed && c.act == Own_act::offer_again && c.held == Held::before_acting;
    if (scene.offer_refused != refusal_due) {
        return refusal_due ? "a skeleton being destroyed was offered again" : "the offer was refused";
    }
    if (c.meeting == Meeting::destroyed) {
        return "";
    }
    // The last of the two decides.
    const bool offered = c.act == Own_act::offer_again && c.held == Held::before_acting;
    if (static_cast<bool>(port->get_method_call_handler()) != offered) {
        return offered ? "offered again, but its calls find no way in" : "withdrawn, but its calls still find a way in";
    }
    if (offered && !serves(*service, c.mode)) {
        return "offered again, but its calls are not answered";
    }
    service->StopOfferService();
    return "";
}

class Own_skeleton : public Stub_runtime_test, public ::testing::WithParamInterface<Case> {};

TEST_P(Own_skeleton, a_task_that_acts_on_it_meets_its_stop_and_neither_waits_for_the_other)
{
    const auto c = GetParam();
    EXPECT_EQ(nx::testing::run_in_fresh_process([&] { return meet(c); }, std::chrono::seconds(90)), "");
}

using Mode = Method_call_processing_mode;

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const auto meeting : {Meeting::owner_stops, Meeting::destroyed}) {
        for (const auto act : {Own_act::stop_offer, Own_act::offer_again}) {
            for (const auto mode : {Mode::event, Mode::event_single_thread}) {
                for (const auto held : {Held::before_acting, Held::after_acting}) {
                    all.push_back({mode, Task::method_call, meeting, act, held});
                }
            }
            all.push_back({Mode::poll, Task::consumer_end, meeting, act, Held::before_acting});
        }
    }
    return all;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    const auto& c = info.param;
    return "mode_" + std::to_string(static_cast<int>(c.mode)) +
        (c.task == Task::method_call ? "_handler" : "_consumer_end_handler") +
        (c.act == Own_act::stop_offer ? "_stops_it" : "_offers_it_again") +
        (c.held == Held::before_acting ? "_while_" : "_before_") +
        (c.meeting == Meeting::owner_stops ? "the_owner_stops_it" : "it_is_destroyed");
}

INSTANTIATE_TEST_SUITE_P(Meetings, Own_skeleton, ::testing::ValuesIn(cases()), case_name);

} // namespace
} // namespace oz::com::binding_test
