#pragma once

// What the SOME/IP benchmarks run the transport and discovery on: an I/O
// thread like the daemon's worker, and a logger that drops every incident.

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "oz/com/service/logging/logger.h"

namespace nx::bench::someip {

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
        return result.get();
    }
    void drain()
    {
        run([] {});
    }
    const std::shared_ptr<asio::io_context>& io() const { return m_io; }

private:
    std::shared_ptr<asio::io_context> m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

class Quiet_log final : public oz::com::service::logging::Logger {
public:
    void log(const oz::com::service::logging::Incident&) override {}
    void log(const oz::com::service::logging::Incident&, const std::string&) override {}
    bool is_enabled(const oz::com::service::logging::Incident&) const override { return false; }
    std::shared_ptr<Logger> clone(const oz::com::service::logging::Context&) override
    {
        return std::make_shared<Quiet_log>();
    }
    void terminate() override { std::terminate(); }
};

} // namespace nx::bench::someip
