// A stand-in for the access-control plug-in, loaded by the adapter's tests.
// The tests steer it through the test_plugin_* functions.

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "oz/com/service/iam/check_policy.h"

namespace {

enum Mode : int {
    answer_at_once = 0, // on the calling thread, inside check_policy
    answer_from_thread = 1,
    hold = 2, // until test_plugin_release
    throw_exception = 3,
};

struct Held {
    std::uint32_t request_id;
    nx::iam::Decision_function answer;
};

// What the test thread sets and the plug-in's entry point reads and records. The mutex guards all
// of it. The call count and last question are never reset, so they carry over from one test to the
// next within a process.
struct State {
    std::mutex mutex;
    int mode = answer_at_once;
    std::uint8_t decision = 1;
    int calls = 0;
    nx::iam::Check_policy_identity identity{};
    nx::iam::Check_policy_service service{};
    std::uint32_t request_id = 0;
    nx::iam::Decision_function answer = nullptr;
    std::vector<Held> held;
    std::vector<std::thread> threads;

    // Destroying a std::thread that is still joinable ends the program, so leftover answering
    // threads are joined first.
    ~State()
    {
        for (auto& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
};

State& state()
{
    static State instance;
    return instance;
}

} // namespace

extern "C" {

void check_policy(const nx::iam::Check_policy_identity* identity, const nx::iam::Check_policy_service* service,
                  std::uint32_t request_id, nx::iam::Decision_function answer)
{
    auto& s = state();
    std::unique_lock lock(s.mutex);
    ++s.calls;
    s.identity = *identity;
    s.service = *service;
    s.request_id = request_id;
    s.answer = answer;
    // Taken under the lock, so a later test_plugin_set does not change the answer to this
    // question.
    const std::uint8_t decision = s.decision;
    switch (s.mode) {
    case answer_at_once:
        // The answer runs inside this call; with the lock still held, a callback that led back
        // into the plug-in would block on the same mutex.
        lock.unlock();
        answer(request_id, decision);
        return;
    case answer_from_thread:
        // Captures by value, since the thread may run after this call has returned.
        s.threads.emplace_back([=] { answer(request_id, decision); });
        return;
    case hold:
        s.held.push_back({request_id, answer});
        return;
    default:
        // The question is already recorded, so a throwing call counts too; the lock is released as
        // the exception leaves.
        throw std::runtime_error("test plug-in failure");
    }
}

void test_plugin_set(int mode, std::uint8_t decision)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.mode = mode;
    s.decision = decision;
}

// Answers every held request from a thread of the plug-in; returns how many.
int test_plugin_release(std::uint8_t decision)
{
    auto& s = state();
    std::vector<Held> held;
    {
        std::lock_guard lock(s.mutex);
        // Emptying the list under the lock means a second release finds nothing and returns 0, and
        // the answers run unlocked.
        held.swap(s.held);
    }
    // Joined at once, so the captured references stay valid and every answer call has returned
    // before the count does.
    std::thread([&] {
        for (const auto& request : held) {
            request.answer(request.request_id, decision);
        }
    }).join();
    return static_cast<int>(held.size());
}

// Answers the last request once more, as a faulty plug-in might.
void test_plugin_repeat(std::uint8_t decision)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.answer != nullptr) {
        s.threads.emplace_back(
            [answer = s.answer, request_id = s.request_id, decision] { answer(request_id, decision); });
    }
}

// Waits for the answering threads started so far.
void test_plugin_join()
{
    auto& s = state();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.mutex);
        // Moved out so that the joins do not hold the lock; a thread started meanwhile is left for
        // the next join or the destructor.
        threads.swap(s.threads);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

int test_plugin_last(nx::iam::Check_policy_identity* identity, nx::iam::Check_policy_service* service,
                     std::uint32_t* request_id)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    *identity = s.identity;
    *service = s.service;
    *request_id = s.request_id;
    return s.calls;
}
}
