#pragma once

// Helpers shared by the tests of the transport and support services: an I/O
// thread to run the components on, a log sink that keeps every line, and a
// receive handler that records its calls and answers from a script.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "nx/com/log/logger.h"
#include "nx/testing/wait.h"
#include "oz/com/service/net/connection.h"

namespace oz::com::service::testing {

using namespace std::chrono_literals;

// Longer than the kit's default: transport tests start TLS peers and child
// processes on a loaded, sanitized build.
inline constexpr auto long_wait = 60s;

using nx::testing::wait_until;

class Io_thread {
public:
    Io_thread() : m_io(std::make_shared<asio::io_context>()), m_work(asio::make_work_guard(*m_io))
    {
        m_thread = std::thread([this] { m_io->run(); });
    }
    ~Io_thread()
    {
        m_work.reset();
        m_io->stop();
        m_thread.join();
        // A close just before this posts the cancelled operations' endings,
        // and each holds its connection, which holds the context: on a busy
        // machine stop() may come first, and without this the cycle leaks.
        m_io->restart();
        m_io->poll();
    }
    Io_thread(const Io_thread&) = delete;
    Io_thread& operator=(const Io_thread&) = delete;

    // Runs the task on the I/O thread and returns its result.
    template <typename Task>
    auto run(Task task) -> decltype(task())
    {
        std::packaged_task<decltype(task())()> job(std::move(task));
        auto result = job.get_future();
        asio::post(*m_io, [&job] { job(); });
        if (result.wait_for(long_wait) != std::future_status::ready) {
            ADD_FAILURE() << "I/O thread did not answer";
            std::abort();
        }
        return result.get();
    }

    // Returns once every task posted before this call has run.
    void drain()
    {
        run([] {});
    }

    bool on_this_thread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    const std::shared_ptr<asio::io_context>& io() const { return m_io; }

private:
    std::shared_ptr<asio::io_context> m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

// Keeps every log line in order, with its id.
class Log_record final : public nx::com::log::Logger {
public:
    struct Line {
        Level level;
        std::uint32_t id;
        std::string text;
    };

    bool enabled(Level) const override { return true; }
    void log(Level level, std::uint32_t id, const char* text) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({level, id, text});
        m_changed.notify_all();
    }
    void terminate() override
    {
        std::lock_guard lock(m_mutex);
        ++m_terminations;
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (const auto& line : m_lines) {
            texts.push_back(line.text);
        }
        return texts;
    }
    std::size_t count(const std::string& prefix) const
    {
        std::size_t found = 0;
        for (const auto& line : lines()) {
            found += line.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return found;
    }
    bool contains(const std::string& prefix) const { return count(prefix) > 0; }
    bool wait_for(const std::string& prefix)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, long_wait, [&] {
            for (const auto& line : m_lines) {
                if (line.text.rfind(prefix, 0) == 0) {
                    return true;
                }
            }
            return false;
        });
    }
    int terminations() const
    {
        std::lock_guard lock(m_mutex);
        return m_terminations;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Line> m_lines;
    int m_terminations = 0;
};

// A receive handler that records every call and answers from a script; once
// the script is used up it answers stop.
struct Recorder : std::enable_shared_from_this<Recorder> {
    using Bytes = std::vector<std::uint8_t>;
    using Control = net::Connection::Control;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<net::Result::Code> codes;
    std::vector<Bytes> data;
    std::deque<Control> answers;
    // Answer given once the script is used up.
    Control otherwise{0, Control::stop};

    static std::shared_ptr<Recorder> answering(std::deque<Control> script, Control otherwise = {0, Control::stop})
    {
        auto recorder = std::make_shared<Recorder>();
        recorder->answers = std::move(script);
        recorder->otherwise = otherwise;
        return recorder;
    }

    net::Receive_handler handler()
    {
        // Shares the recorder: connections may outlive the test body.
        return [this, keep = shared_from_this()](net::Result::Code code, nx::com::runtime::Payload_view&& view) {
            std::lock_guard lock(mutex);
            codes.push_back(code);
            if (code == net::Result::data) {
                data.emplace_back(view.begin, view.end);
            } else {
                EXPECT_TRUE(view.empty());
            }
            changed.notify_all();
            if (answers.empty()) {
                return otherwise;
            }
            const Control answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }

    bool wait_for_calls(std::size_t count)
    {
        return wait_until(mutex, changed, [&] { return codes.size() >= count; });
    }
    std::vector<net::Result::Code> seen()
    {
        std::lock_guard lock(mutex);
        return codes;
    }
    std::vector<Bytes> received()
    {
        std::lock_guard lock(mutex);
        return data;
    }
};

inline nx::com::runtime::Payload_view view_of(std::vector<std::uint8_t> bytes)
{
    return nx::com::runtime::Payload_view(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)));
}

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

} // namespace oz::com::service::testing
