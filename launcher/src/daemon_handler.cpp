#include "daemon_handler.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "ara/log/logging.h"
#include "process_factory.h"
#include "system_call_api.h"

namespace oz::plk::launcher {

namespace {

constexpr std::size_t receive_buffer_size = 4096;
constexpr std::size_t max_named_strangers = 16;
// A time-out of T waits about T / 2 s: 15 for the registry daemon (7.5 s),
// 3 for the others (1.5 s).
constexpr auto timeout_step = std::chrono::milliseconds(500);

bool is_blank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

} // namespace

Daemon_handler::Daemon_handler(std::string notify_path, System_call_api_interface* system_call)
    : m_notify_path(std::move(notify_path)), m_system_call(system_call)
{}

Daemon_handler::~Daemon_handler()
{
    ara::log::LogVerbose() << "[Daemon_handler]: destructor called";
    if (m_system_call == nullptr) {
        return;
    }
    if (m_socket >= 0) {
        m_system_call->close(m_socket);
    }
    if (m_bound) {
        m_system_call->remove(m_notify_path.c_str());
    }
}

bool Daemon_handler::init_socket_for_notify()
{
    ara::log::LogVerbose() << "[Daemon_handler]: init_socket_for_notify called";
    if (m_system_call == nullptr) {
        std::cerr << "[Daemon_handler]: system_call is nullptr" << std::endl;
        return false;
    }
    // A blank path would name a file in the working folder, for the daemon's
    // readiness report and for the removal at the end.
    if (is_blank(m_notify_path)) {
        std::cerr << "[Daemon_handler]: notify path is blank" << std::endl;
        return false;
    }
    m_socket = m_system_call->socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket == -1) {
        std::cerr << "[Daemon_handler]: socket error" << std::endl;
        return false;
    }
    const int on = 1;
    m_system_call->setsockopt(m_socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_notify_path.data(), std::min(m_notify_path.size(), sizeof(address.sun_path) - 1));
    const std::string bound_path(address.sun_path);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(bound_path).parent_path(), ignored);
    m_system_call->unlink(bound_path.c_str());
    if (m_system_call->bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == -1) {
        std::cerr << "[Daemon_handler]: bind error" << std::endl;
        return false;
    }
    m_notify_path = bound_path;
    m_bound = true;
    m_system_call->chmod(bound_path.c_str(), S_IRUSR | S_IWUSR);
    return true;
}

bool Daemon_handler::receive(char* text, std::size_t buffer_size, std::size_t& length, pid_t& sender)
{
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
    iovec vector{text, buffer_size};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t received = m_system_call->recvmsg(m_socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (received < 0) {
        return false;
    }
    length = ::strnlen(text, static_cast<std::size_t>(received));
    sender = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
            sender = credentials.pid;
        }
    }
    return true;
}

void Daemon_handler::name_stranger(pid_t sender)
{
    if (m_named_strangers.size() > max_named_strangers ||
        std::find(m_named_strangers.begin(), m_named_strangers.end(), sender) != m_named_strangers.end()) {
        return;
    }
    m_named_strangers.push_back(sender);
    if (m_named_strangers.size() > max_named_strangers) {
        std::cerr << "[Daemon_handler]: ignoring messages from further processes, not started here" << std::endl;
        return;
    }
    std::cerr << "[Daemon_handler]: ignoring messages from process " << sender << ", not started here" << std::endl;
}

bool Daemon_handler::get_ready_child(std::uint32_t timeout)
{
    ara::log::LogVerbose() << "[Daemon_handler]: get_ready_child called";
    bool ready = false;
    if (m_system_call == nullptr) {
        std::cerr << "[Daemon_handler]: system_call is nullptr" << std::endl;
    } else if (m_socket < 0) {
        std::cerr << "[Daemon_handler]: socket_descriptor is empty" << std::endl;
    } else {
        const auto deadline = std::chrono::steady_clock::now() + timeout * timeout_step;
        std::array<char, receive_buffer_size> buffer{};
        while (!ready) {
            std::size_t length = 0;
            pid_t sender = -1;
            if (receive(buffer.data(), buffer.size(), length, sender)) {
                const std::string_view text(buffer.data(), length);
                if (std::find(m_senders.begin(), m_senders.end(), sender) == m_senders.end()) {
                    name_stranger(sender);
                } else {
                    ara::log::LogVerbose() << "Daemon_handler: Getting message :" << text;
                    if (text.find("READY=1") != std::string_view::npos) {
                        ara::log::LogDebug() << "[Daemon_handler]: get child_ready from " << m_notify_path;
                        ready = true;
                    }
                }
                // The deadline holds also for a sender that never stops:
                // the loop goes on to its check instead of straight back.
                if (ready) {
                    break;
                }
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                std::cerr << "[Daemon_handler]: timeout reached for child_ready " << std::endl;
                break;
            }
            // Interrupted by a signal, the wait goes on for the time left.
            pollfd watched{m_socket, POLLIN, 0};
            m_system_call->poll(&watched, 1, static_cast<int>(left.count()));
        }
    }
    std::cerr << "[Daemon_handler]: get_child_ready =  " << (ready ? 1 : 0) << std::endl;
    return ready;
}

bool Daemon_handler::send_termination(Process_factory_interface& process)
{
    if (m_system_call == nullptr) {
        std::cerr << "[Daemon_handler]: system_call is nullptr" << std::endl;
        return false;
    }
    ara::log::LogDebug() << "[Daemon_handler]: send_termination signal to the PID :";
    return process.signal(SIGTERM);
}

void Daemon_handler::send_kill(Process_factory_interface& process)
{
    if (m_system_call == nullptr) {
        std::cerr << "[Daemon_handler]: system_call is nullptr" << std::endl;
        return;
    }
    ara::log::LogDebug() << "[Daemon_handler]: send_kill signal to the PID :";
    process.signal(SIGKILL);
}

} // namespace oz::plk::launcher
