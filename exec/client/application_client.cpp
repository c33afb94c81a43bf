#include "ara/exec/application_client.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>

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

int send_state_report(int fd, ApplicationState state)
{
    try {
        write_message(fd, serialize(Message_application_report_state{state}));
        return 0;
    } catch (const std::exception&) {
        return -1;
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
        m_thread = std::make_unique<std::thread>([this] { async_report_state(); });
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
        return send_state_report(m_socket, state) == 0 ? ApplicationReturnType::kSuccess
                                                       : ApplicationReturnType::kGeneralError;
    }
    m_pending_state = state;
    m_report_pending = true;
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
        m_socket = fd;
        if (m_report_pending) {
            send_state_report(fd, m_pending_state);
            m_report_pending = false;
        }
        return;
    }
}

} // namespace ara::exec
