#include "ara/exec/application_client.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <system_error>

#include <systemd/sd-daemon.h>

#include "ara/exec/exec_error.h"
#include "ara/exec/transport.h"
#include "application_client_seam.h"

namespace ara::exec {

namespace detail {
namespace {

std::mutex hook_mutex;
std::function<void(Hand_over_step)> hand_over_hook;

void hand_over(Hand_over_step step)
{
    std::function<void(Hand_over_step)> hook;
    {
        const std::lock_guard guard(hook_mutex);
        hook = hand_over_hook;
    }
    if (hook) {
        hook(step);
    }
}

} // namespace

void set_hand_over_hook(std::function<void(Hand_over_step)> hook)
{
    const std::lock_guard guard(hook_mutex);
    hand_over_hook = std::move(hook);
}

} // namespace detail

namespace {

using detail::Hand_over_step;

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

enum class Answer { accepted, refused, lost, none };

// The execution manager's answer to the hello on `fd`, waiting at most
// `timeout_ms` for it; none when it has not come by then.
Answer hello_answer(int fd, Frame_reader& reader, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    io::Io_wrapper io;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return Answer::none;
        }
        std::vector<std::string> texts;
        try {
            texts = reader.read(fd, io);
        } catch (const std::system_error& error) {
            if (connection_lost(error)) {
                return Answer::lost;
            }
            return Answer::none;
        } catch (const std::exception&) {
            // Not a frame of the protocol: no answer.
            return Answer::none;
        }
        for (const auto& text : texts) {
            const auto id = peek_message_id(text);
            if (id == message_id::acknowledge) {
                return Answer::accepted;
            }
            if (id == message_id::general_error) {
                return Answer::refused;
            }
        }
        if (reader.closed()) {
            return Answer::lost;
        }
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
        // Ends within one round of the connection thread: its wait before
        // each attempt wakes on the stop, a connect gives up within
        // connect_deadline_ms (1 s), the hello is written without blocking
        // and its answer waited for at most hello_answer_timeout_ms
        // (500 ms); the mutex it takes at the end is not held here.
        m_thread->join();
    }
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

void ApplicationClient::drop_connection()
{
    ::close(m_socket);
    m_socket = -1;
    // The thread that made this connection has ended, or is about to: it
    // returns right after it published the socket, and needs no lock for
    // that.
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
}

ApplicationReturnType ApplicationClient::ReportApplicationState(ApplicationState state)
{
    if (state == ApplicationState::kRunning) {
        notify_startup();
    }
    std::lock_guard lock(m_mutex);
    if (m_refused) {
        return ApplicationReturnType::kGeneralError;
    }
    if (m_socket >= 0) {
        Answer answer = Answer::accepted;
        if (m_hello != Hello::accepted) {
            // A report written before the answer would be dropped unseen
            // if the hello is refused: the first one waits for it.
            answer = hello_answer(m_socket, m_answers, m_hello == Hello::unanswered ? hello_answer_timeout_ms : 0);
            m_hello = answer == Answer::accepted ? Hello::accepted : Hello::waited;
        }
        if (answer == Answer::refused) {
            drop_connection();
            m_refused = true;
            return ApplicationReturnType::kGeneralError;
        }
        if (answer != Answer::lost) {
            const Sent sent = send_state_report(m_socket, state);
            if (sent != Sent::lost) {
                return sent == Sent::done ? ApplicationReturnType::kSuccess : ApplicationReturnType::kGeneralError;
            }
        }
        // Connecting again, as at the start: the report waits for the new
        // connection's hello.
        drop_connection();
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
        detail::hand_over(Hand_over_step::hello_sent);
        // Outside the lock: reports made meanwhile wait as pending.
        Frame_reader answers;
        const Answer answer = hello_answer(fd, answers, hello_answer_timeout_ms);
        if (answer == Answer::lost) {
            ::close(fd);
            continue;
        }
        std::lock_guard lock(m_mutex);
        if (answer == Answer::refused) {
            // The pending report was answered kSuccess as waiting; the next
            // one learns of the refusal.
            ::close(fd);
            m_refused = true;
            m_report_pending = false;
            return;
        }
        if (m_report_pending) {
            if (send_state_report(fd, m_pending_state) == Sent::lost) {
                // Gone again between the hello and the report: the report
                // stays pending for the next connection.
                ::close(fd);
                continue;
            }
            m_report_pending = false;
        }
        detail::hand_over(Hand_over_step::pending_sent);
        m_socket = fd;
        m_answers = std::move(answers);
        m_hello = answer == Answer::accepted ? Hello::accepted : Hello::waited;
        return;
    }
}

} // namespace ara::exec
