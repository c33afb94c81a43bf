#include "ara/exec/application_client.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <exception>
#include <system_error>

#include <systemd/sd-daemon.h>

#include "ara/exec/exec_error.h"
#include "ara/exec/transport.h"

namespace ara::exec {
namespace {

constexpr auto retry_period = std::chrono::milliseconds(50);

int try_connect()
{
    try {
        return connect_client_socket(application_client_socket);
    } catch (const std::exception&) {
        return -1;
    }
}

void send_hello_msg(int fd, const char* instance_id)
{
    write_message(fd, serialize(Message_application_hello{instance_id}));
}

// The execution manager closed this connection (it restarted, or took back
// a place it had no room for): connecting again can mend it.
bool connection_lost(const std::system_error& error)
{
    const int code = error.code().value();
    return error.code().category() == std::system_category() &&
           (code == EPIPE || code == ECONNRESET || code == ENOTCONN);
}

enum class Sent { done, lost, failed };

Sent send_state_report(int fd, ApplicationState state)
{
    try {
        write_message(fd, serialize(Message_application_report_state{state}));
        return Sent::done;
    } catch (const std::system_error& error) {
        return connection_lost(error) ? Sent::lost : Sent::failed;
    } catch (const std::exception&) {
        return Sent::failed;
    }
}

} // namespace

void notify_startup() { ::sd_notify(0, "READY=1\n"); }

ApplicationClient::ApplicationClient()
{
    m_instance_id = std::getenv("APP_INSTANCE_ID");
    if (m_instance_id == nullptr) {
        throw Execution_manager_config_error("ApplicationClient: missing environment variable APP_INSTANCE_ID");
    }
    const int fd = try_connect();
    if (fd < 0) {
        start_connecting();
        return;
    }
    try {
        send_hello_msg(fd, m_instance_id);
    } catch (...) {
        ::close(fd);
        throw;
    }
    m_socket = fd;
}

void ApplicationClient::start_connecting()
{
    m_thread = std::make_unique<std::thread>([this] { async_report_state(); });
}

ApplicationClient::~ApplicationClient()
{
    if (m_thread) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread->join();
    }
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

ApplicationReturnType ApplicationClient::ReportApplicationState(ApplicationState state)
{
    if (state == ApplicationState::kRunning) {
        notify_startup();
    }
    std::lock_guard lock(m_mutex);
    if (m_socket >= 0) {
        const Sent sent = send_state_report(m_socket, state);
        if (sent != Sent::lost) {
            return sent == Sent::done ? ApplicationReturnType::kSuccess : ApplicationReturnType::kGeneralError;
        }
        // Connecting again, as at the start: the report waits for the new
        // connection's hello. The thread that made the lost connection has
        // ended, or is about to: it returns right after it published the
        // socket, and needs no lock for that.
        ::close(m_socket);
        m_socket = -1;
        if (m_thread) {
            m_thread->join();
            m_thread.reset();
        }
    }
    m_pending_state = state;
    m_report_pending = true;
    if (!m_thread) {
        try {
            start_connecting();
        } catch (const std::exception&) {
            // No thread now: the next report tries again.
            return ApplicationReturnType::kGeneralError;
        }
    }
    return ApplicationReturnType::kSuccess;
}

void ApplicationClient::async_report_state()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_for(lock, retry_period, [this] { return m_stop; })) {
                return;
            }
        }
        const int fd = try_connect();
        if (fd < 0) {
            continue;
        }
        try {
            send_hello_msg(fd, m_instance_id);
        } catch (const std::exception&) {
            // The execution manager went away again: keep trying.
            ::close(fd);
            continue;
        }
        std::lock_guard lock(m_mutex);
        if (m_report_pending) {
            if (send_state_report(fd, m_pending_state) == Sent::lost) {
                // Gone again between the hello and the report: the report
                // stays pending for the next connection.
                ::close(fd);
                continue;
            }
            m_report_pending = false;
        }
        m_socket = fd;
        return;
    }
}

} // namespace ara::exec
