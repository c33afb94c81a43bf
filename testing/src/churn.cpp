#include "nx/testing/churn.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "nx/testing/blocked_signals.h"
#include "nx/testing/wait.h"

namespace nx::testing {

namespace {

using Clock = std::chrono::steady_clock;

long long milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The most threads and descriptors a process held while this watched it,
// looked at every few milliseconds on a thread of its own (a rise between
// two looks that is gone by the next is missed, one that stays is not).
class Usage_watch {
public:
    explicit Usage_watch(pid_t pid)
        : m_thread(without_signals([this, pid] { return std::jthread([this, pid](std::stop_token stop) { watch(pid, stop); }); }))
    {}
    // Stops looking (the thread ends within one look).
    void stop()
    {
        m_thread.request_stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    int threads() const { return m_threads; }
    int descriptors() const { return m_descriptors; }
    bool gone() const { return m_gone; }

private:
    void watch(pid_t pid, const std::stop_token& stop)
    {
        ::pthread_setname_np(::pthread_self(), "nx_usage_watch");
        while (!stop.stop_requested()) {
            if (const auto usage = process_usage(pid)) {
                m_threads = std::max(m_threads.load(), usage->threads);
                m_descriptors = std::max(m_descriptors.load(), usage->descriptors);
            } else {
                m_gone = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::atomic<int> m_threads{0};
    std::atomic<int> m_descriptors{0};
    std::atomic<bool> m_gone{false};
    // Last: it reads the members above.
    std::jthread m_thread;
};

Hostile_attack half_of(const Churn& churn, bool sending)
{
    Hostile_attack attack;
    attack.target = churn.target;
    attack.connections = churn.connections;
    attack.send = sending ? churn.first_message : std::string();
    attack.frame = sending ? churn.frame : std::string();
    attack.churn = true;
    attack.groups = churn.groups;
    attack.prefix = churn.prefix;
    attack.python = churn.python;
    std::vector<Hostile_attack::User> users;
    if (churn.user) {
        users.push_back(*churn.user);
    }
    return made_by(attack, churn.processes, users);
}

std::string usage_text(const Process_usage& usage)
{
    return std::to_string(usage.threads) + " threads, " + std::to_string(usage.descriptors) + " descriptors";
}

} // namespace

Churn_outcome churn_beside(pid_t server, const Churn& churn, const Churn_bounds& bounds, const Served_round& served)
{
    Churn_outcome outcome;
    const auto fail = [&](const std::string& what) { outcome.problems += what + "\n"; };
    const auto idle = process_usage(server);
    if (!idle) {
        fail("the server has gone before the churn");
        return outcome;
    }
    Usage_watch watch(server);
    std::vector<std::unique_ptr<Hostile_peer>> halves;
    // A datagram socket that sends nothing is nothing to its receiver (and
    // never writable once the receiver's queue is full): no silent half.
    const bool datagrams = churn.target.rfind("unixgram:", 0) == 0;
    for (const bool sending : {true, false}) {
        if (!sending && datagrams) {
            continue;
        }
        halves.push_back(std::make_unique<Hostile_peer>(half_of(churn, sending)));
    }
    for (const auto& half : halves) {
        if (const auto problem = half->wait_ready(); !problem.empty()) {
            fail("a half of the churn did not start: " + problem);
        }
    }
    const auto start = Clock::now();
    int rounds = 0;
    long long slowest = 0;
    // Round after round until the churn has lasted its time, a client that
    // comes every 100 ms at most (not a flood of its own); each round is
    // bounded by the client's own waits. The first failure ends it.
    while (outcome.problems.empty() && (rounds == 0 || Clock::now() - start < churn.duration)) {
        const auto round_start = Clock::now();
        if (const auto problem = served(); !problem.empty()) {
            fail("round " + std::to_string(rounds) + " during the churn: " + problem);
        }
        slowest = std::max(slowest, milliseconds_since(round_start));
        ++rounds;
        std::this_thread::sleep_until(std::min(round_start + std::chrono::milliseconds(100), start + churn.duration));
    }
    const long long churned_ms = milliseconds_since(start);
    std::vector<std::optional<Hostile_figures>> figures;
    for (const auto& half : halves) {
        figures.push_back(half->figures());
    }
    halves.clear();
    watch.stop();
    if (watch.gone()) {
        fail("the server has gone during the churn");
        return outcome;
    }
    const char* const names[] = {"sending", "silent"};
    std::string churned;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        if (!figures[i]) {
            fail(std::string("the ") + names[i] + " half of the churn did not answer");
            continue;
        }
        // Each place went and came again at least once.
        if (figures[i]->churned < churn.processes * churn.connections) {
            fail(std::string("the ") + names[i] + " half churned only " + std::to_string(figures[i]->churned) +
                 " connections");
        }
        churned += (churned.empty() ? "" : "; ") + std::string(names[i]) + " " + std::to_string(figures[i]->churned) +
            " (closed by the server " + std::to_string(figures[i]->closed) + ", refused " +
            std::to_string(figures[i]->refused) + ")";
    }
    if (watch.threads() > idle->threads + bounds.threads) {
        fail("during the churn " + std::to_string(watch.threads()) + " threads, idle " + std::to_string(idle->threads) +
             ", allowed " + std::to_string(bounds.threads) + " more");
    }
    if (watch.descriptors() > idle->descriptors + bounds.descriptors) {
        fail("during the churn " + std::to_string(watch.descriptors()) + " descriptors, idle " +
             std::to_string(idle->descriptors) + ", allowed " + std::to_string(bounds.descriptors) + " more");
    }
    std::optional<Process_usage> after;
    const auto settling = Clock::now();
    // Bounded: a server that keeps what the churn left never settles.
    const bool settled = eventually(
        [&] {
            after = process_usage(server);
            return after && after->threads <= idle->threads + bounds.settled &&
                after->descriptors <= idle->descriptors + bounds.settled;
        },
        bounds.settle_within);
    const long long settle_ms = milliseconds_since(settling);
    if (!after) {
        fail("the server has gone after the churn");
        return outcome;
    }
    if (!settled) {
        fail("not back within " + std::to_string(bounds.settled) + " of idle (" + usage_text(*idle) + ") " +
             std::to_string(bounds.settle_within.count()) + " ms after the churn: " + usage_text(*after));
    }
    if (const auto problem = served(); !problem.empty()) {
        fail("after the churn: " + problem);
    }
    outcome.figures = std::to_string(rounds) + " rounds during " + std::to_string(churned_ms) +
        " ms of churn, the slowest " + std::to_string(slowest) + " ms; churned " + churned + "; idle " +
        usage_text(*idle) + ", at most " + std::to_string(watch.threads()) + " and " +
        std::to_string(watch.descriptors()) + ", " + usage_text(*after) + " " + std::to_string(settle_ms) + " ms after";
    return outcome;
}

} // namespace nx::testing
