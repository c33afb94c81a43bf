#include "io/io_service_runner.h"

#include <atomic>
#include <exception>
#include <optional>

namespace ara::rest::impl {

namespace {
thread_local bool t_on_io_thread = false;
}

struct IOServiceRunner::Loop {
    util::Logger logger{"IO_SERVICE_RUNNER"};
    asio::io_service service;
    std::optional<asio::io_service::work> work{std::in_place, service};
    std::atomic<std::thread::id> thread_id{};
};

IOServiceRunner::IOServiceRunner() : m_logger("IO_SERVICE_RUNNER"), m_loop(std::make_shared<Loop>())
{
    m_thread = std::thread([loop = m_loop] { RunIOService(loop); });
    m_loop->thread_id = m_thread.get_id();
}

IOServiceRunner::~IOServiceRunner()
{
    Stop();
    if (m_thread.joinable()) {
        // Only left joinable when destroyed on the loop's own thread.
        m_thread.detach();
    }
}

asio::io_service& IOServiceRunner::GetIOService()
{
    return m_loop->service;
}

void IOServiceRunner::RunIOService(const std::shared_ptr<Loop>& loop)
{
    t_on_io_thread = true;
    // A handler that throws ends one run() only: the loop goes on with the
    // next handler, so no completion the client waits for is left behind.
    while (!loop->service.stopped()) {
        try {
            loop->service.run();
        } catch (const std::exception& e) {
            loop->logger.LogError() << "IO service run exception" << e.what();
        } catch (...) {
            loop->logger.LogError() << "IO service run exception" << "unknown";
        }
    }
}

void IOServiceRunner::Stop() noexcept
{
    try {
        m_logger.LogVerbose() << "Stopping IO service";
        m_loop->work.reset();
        if (!m_loop->service.stopped()) {
            m_loop->service.stop();
        }
        // Ends once the loop returns, after the handler it runs.
        if (m_thread.joinable() && !IsIOThread()) {
            m_thread.join();
        }
    } catch (const std::exception& e) {
        try {
            m_logger.LogWarn() << "Failed to stop IO service, details:" << e.what();
        } catch (...) {
        }
    }
}

bool IOServiceRunner::IsRunning() const
{
    return !m_loop->service.stopped();
}

bool IOServiceRunner::OnAnyIOThread()
{
    return t_on_io_thread;
}

bool IOServiceRunner::IsIOThread() const
{
    return std::this_thread::get_id() == m_loop->thread_id;
}

} // namespace ara::rest::impl
