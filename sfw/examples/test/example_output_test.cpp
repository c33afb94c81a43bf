// The examples' line writer: lines said by threads at once arrive whole,
// each thread's in its order.

#include <gtest/gtest.h>

#include "../example_output.h"
#include "nx/testing/at_once.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Standard output into a pipe that a thread of its own drains, until the
// capture ends (also when an assertion leaves the test early).
class Stdout_capture {
public:
    Stdout_capture()
    {
        std::fflush(stdout);
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0) {
            return;
        }
        m_read = ends[0];
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        m_reader = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(m_read, buffer, sizeof buffer);
                if (got <= 0) {
                    return;
                }
                m_text.append(buffer, static_cast<std::size_t>(got));
            }
        });
    }
    ~Stdout_capture() { end(); }
    Stdout_capture(const Stdout_capture&) = delete;
    Stdout_capture& operator=(const Stdout_capture&) = delete;

    bool ok() const { return m_read >= 0 && m_saved >= 0; }

    // Standard output as it was; what was written meanwhile.
    std::string end()
    {
        if (m_saved >= 0) {
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);  // the pipe's last writer goes: the reader sees its end
            ::close(m_saved);
            m_saved = -1;
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_read >= 0) {
            ::close(m_read);
            m_read = -1;
        }
        return m_text;
    }

private:
    int m_read = -1;
    int m_saved = -1;
    std::string m_text;
    std::thread m_reader;
};

TEST(Example_output, lines_of_threads_at_once_arrive_whole_and_in_order)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    const std::string tail(100, 'x');
    Stdout_capture capture;
    ASSERT_TRUE(capture.ok());
    const std::string problem = nx::testing::at_once(kThreads, [&](int thread, std::string&) {
        for (int i = 0; i < kLines; ++i) {
            sfw_example::say("t" + std::to_string(thread) + " " + std::to_string(i) + " " + tail);
        }
        return true;
    });
    const std::string text = capture.end();
    ASSERT_EQ("", problem);

    std::vector<int> next(kThreads, 0);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        char t = 0;
        int thread = -1;
        int number = -1;
        std::string rest;
        fields >> t >> thread >> number >> rest;
        ASSERT_TRUE(t == 't' && thread >= 0 && thread < kThreads && rest == tail && fields.eof()) << "split: " << line;
        EXPECT_EQ(next[static_cast<std::size_t>(thread)], number) << line;
        next[static_cast<std::size_t>(thread)] = number + 1;
    }
    for (int thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(kLines, next[static_cast<std::size_t>(thread)]) << "thread " << thread;
    }
}

} // namespace
