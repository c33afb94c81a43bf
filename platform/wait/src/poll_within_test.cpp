#include "oz/plk/wait/poll_within.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/signal_rain.h"

namespace {

using namespace std::chrono_literals;

// A clock that moves only when the fake poll below lets time pass.
struct Test_clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Test_clock>;
    static constexpr bool is_steady = true;

    time_point now() const { return current; }

    time_point current{std::chrono::hours(1)};
};

// One answer of the fake poll: the time it takes on the clock, its result,
// errno with a failure, and the events it reports (also with a failure: a
// signal's answer must not pass them on).
struct Answer {
    std::chrono::nanoseconds takes;
    int result;
    int error = 0;
    short revents = 0;
};

// Plays its answers in turn and records the wait each call asked for; a call
// past them fails the test and ends the wait with a failure.
struct Fake_poll {
    int operator()(pollfd* entries, nfds_t, int wait_ms)
    {
        waits.push_back(wait_ms);
        if (waits.size() > answers.size()) {
            ADD_FAILURE() << "polled again, for " << wait_ms << " ms";
            errno = EBADF;
            return -1;
        }
        const Answer& answer = answers[waits.size() - 1];
        clock.current += answer.takes;
        entries[0].revents = answer.revents;
        errno = answer.error;
        return answer.result;
    }

    Test_clock& clock;
    std::vector<Answer> answers;
    std::vector<int> waits;
};

TEST(Poll_within, waits_only_for_what_is_left_of_its_time)
{
    const std::chrono::nanoseconds signal_after_30ms = 30ms;
    struct Case {
        std::string what;
        int timeout_ms;
        std::vector<Answer> answers;
        std::vector<int> waits;
        int result;
        int error;
        short revents;
        std::chrono::nanoseconds elapsed;
    };
    const std::vector<Case> cases{
        {"signals that take part of the time each",
         100,
         {{signal_after_30ms, -1, EINTR}, {signal_after_30ms, -1, EINTR}, {signal_after_30ms, -1, EINTR}, {10ms, 0}},
         {100, 70, 40, 10},
         0,
         0,
         0,
         100ms},
        {"a signal, then readiness", 100, {{20ms, -1, EINTR}, {5ms, 1, 0, POLLIN}}, {100, 80}, 1, 0, POLLIN, 25ms},
        {"a signal is no readiness", 100, {{10ms, -1, EINTR, POLLIN}, {90ms, 0}}, {100, 90}, 0, 0, 0, 100ms},
        {"a failure other than a signal", 100, {{5ms, -1, ENOMEM}}, {100}, -1, ENOMEM, 0, 5ms},
        {"no limit, also after a signal", -1, {{1h, -1, EINTR}, {0ns, 1, 0, POLLIN}}, {-1, -1}, 1, 0, POLLIN, 1h},
        {"no time, also after a signal", 0, {{0ns, -1, EINTR}, {0ns, 0}}, {0, 0}, 0, 0, 0, 0ns},
        {"part of a millisecond left is waited for", 10, {{9600us, -1, EINTR}, {400us, 0}}, {10, 1}, 0, 0, 0, 10ms},
        {"a handler that outlasts the deadline", 10, {{15ms, -1, EINTR}, {0ns, 0}}, {10, 0}, 0, 0, 0, 15ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Test_clock clock;
        const auto start = clock.now();
        Fake_poll fake{clock, c.answers, {}};
        pollfd entry{0, POLLIN, 0};
        const int result = oz::plk::wait::poll_within(fake, &entry, 1, c.timeout_ms, clock);
        const int error = errno;
        EXPECT_EQ(result, c.result);
        if (c.result < 0) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(entry.revents, c.revents);
        EXPECT_EQ(fake.waits, c.waits);
        EXPECT_EQ(clock.now() - start, c.elapsed);
    }
}

// poll(2) takes an int of milliseconds: a deadline further away is waited
// for in more than one poll, and a poll that ran out before it is no
// time-out.
TEST(Poll_within, a_deadline_beyond_one_poll_is_waited_for_in_several)
{
    Test_clock clock;
    const auto deadline = clock.now() + std::chrono::days(30);
    const std::chrono::milliseconds longest{INT_MAX};
    Fake_poll fake{clock, {{longest, 0}, {1s, -1, EINTR}, {1s, 1, 0, POLLIN}}, {}};
    pollfd entry{0, POLLIN, 0};
    EXPECT_EQ(oz::plk::wait::poll_until(fake, &entry, 1, deadline, clock), 1);
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::days(30) - longest);
    EXPECT_EQ(fake.waits,
              (std::vector<int>{INT_MAX, static_cast<int>(rest.count()), static_cast<int>(rest.count()) - 1000}));
}

// The real poll under signals every 20 ms (without SA_RESTART) on the
// waiting thread, each handler working 2 ms: a wait on a silent pipe ends
// at its time, while the signals still fall, and not before it.
TEST(Poll_within, the_real_poll_under_signals_ends_at_its_deadline)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    constexpr auto timeout = 300ms;
    std::promise<std::chrono::steady_clock::duration> done;
    auto waited = done.get_future();
    int result = -2;
    std::thread waiter([&] {
        pollfd entry{pipe_ends[0], POLLIN, 0};
        const auto start = std::chrono::steady_clock::now();
        result = oz::plk::wait::poll_until(&entry, 1, start + timeout);
        done.set_value(std::chrono::steady_clock::now() - start);
    });
    nx::testing::Signal_rain rain(waiter.native_handle(), 20ms, SIGUSR2, 2ms);
    const bool ended = waited.wait_for(10s) == std::future_status::ready;
    const int signals = rain.sent();
    rain.stop();
    if (!ended) {
        const char byte = 0;
        EXPECT_EQ(::write(pipe_ends[1], &byte, 1), 1); // a wait still blocked ends now
    }
    waiter.join();
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ASSERT_TRUE(ended) << "the wait outlasted " << signals << " signals";
    EXPECT_GE(signals, 2);
    EXPECT_EQ(result, 0);
    EXPECT_GE(waited.get(), timeout);
}

TEST(Poll_within, the_real_poll_tells_which_entry_is_ready)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const char byte = 0;
    ASSERT_EQ(::write(pipe_ends[1], &byte, 1), 1);
    pollfd entries[2] = {{pipe_ends[1], POLLIN, 0}, {pipe_ends[0], POLLIN, 0}};
    EXPECT_EQ(oz::plk::wait::poll_within(entries, 2, -1), 1);
    EXPECT_EQ(entries[0].revents, 0);
    EXPECT_EQ(entries[1].revents, POLLIN);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

} // namespace
