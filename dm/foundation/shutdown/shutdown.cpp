#include "oz/dm/foundation/shutdown/shutdown.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::foundation::shutdown {

namespace {

// The signal target: the pipe of the Shutdown object that installed itself
// last, -1 when there is none. Only these atomics are touched by the handler.
std::atomic<int> target_fd{-1};
std::atomic<int> target_done_fd{-1};
std::atomic<long> signal_thread_id{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

// abort() ends the process once the handler returns, so the handler gives
// the request this long to be carried out.
constexpr int abort_wait_ms = 10000;

long current_thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

extern "C" void handle_signal(int number)
{
    const int saved_errno = errno;
    const int fd = target_fd.load();
    const unsigned char byte = static_cast<unsigned char>(number);
    if (fd >= 0 && ::write(fd, &byte, 1) == 1 && number == SIGABRT && current_thread_id() != signal_thread_id.load()) {
        pollfd done{target_done_fd.load(), POLLIN, 0};
        // Another signal that ends the wait early does not let abort() go
        // on before the request ran: the wait goes on for what is left of
        // it (clock_gettime and poll may be called here).
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (long left = abort_wait_ms; done.fd >= 0 && left > 0;) {
            const int ready = ::poll(&done, 1, static_cast<int>(left));
            if (ready > 0) {
                unsigned char ack = 0;
                [[maybe_unused]] const auto ignored = ::read(done.fd, &ack, 1);
                break;
            }
            if (ready == 0 || errno != EINTR) {
                break;
            }
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            left = abort_wait_ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        }
    }
    errno = saved_errno;
}

void make_pipe(int (&fds)[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
}

void install(int number)
{
    struct sigaction action {};
    action.sa_handler = handle_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

void close_pipe(int (&fds)[2])
{
    for (int& fd : fds) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

} // namespace

Shutdown::Shutdown(Shutdown_callback callback) : callback(std::move(callback))
{
    OZ_DM_LOG_INFO("Shutdown: Setup signal handler");
    // A constructor that throws runs no destructor: what it made goes here.
    try {
        make_pipe(signal_pipe);
        make_pipe(done_pipe);
        // The handler must never block on a full pipe.
        ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
        signal_thread = std::thread([this] { relay_signals(); });
    } catch (...) {
        close_pipe(signal_pipe);
        close_pipe(done_pipe);
        throw;
    }
    target_done_fd.store(done_pipe[0]);
    target_fd.store(signal_pipe[1]);
    install(SIGABRT);
    install(SIGTERM);
    install(SIGINT);
}

Shutdown::~Shutdown()
{
    handler.reset();
    library.reset();
    int mine = signal_pipe[1];
    target_fd.compare_exchange_strong(mine, -1);
    const unsigned char stop = 0;
    [[maybe_unused]] const auto ignored = ::write(signal_pipe[1], &stop, 1);
    signal_thread.join();
    close_pipe(signal_pipe);
    close_pipe(done_pipe);
}

void Shutdown::relay_signals()
{
    signal_thread_id.store(current_thread_id());
    for (;;) {
        unsigned char number = 0;
        const auto got = ::read(signal_pipe[0], &number, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || number == 0) {
            return;
        }
        on_signal(number);
        if (number == SIGABRT) {
            const unsigned char ack = 1;
            [[maybe_unused]] const auto ignored = ::write(done_pipe[1], &ack, 1);
        }
    }
}

void Shutdown::on_signal(int number)
{
    if (number != SIGINT && number != SIGABRT && number != SIGTERM) {
        return;
    }
    if (!callback) {
        return;
    }
    try {
        callback(Shutdown_type::terminate, Shutdown_component::both);
    } catch (const std::exception& error) {
        // Nothing may end the signal thread: a later signal must still work.
        OZ_DM_LOG_ERROR(std::string("Shutdown: termination request failed: ") + error.what());
    } catch (...) {
        OZ_DM_LOG_ERROR("Shutdown: termination request failed");
    }
}

void Shutdown::set_config(const nlohmann::json& common)
{
    if (!common.is_object() || !common.contains("shutdown")) {
        return;
    }
    const auto& section = common.at("shutdown");
    if (!section.is_object() || !section.contains("extension")) {
        return;
    }
    const std::string path = section.at("extension").get<std::string>();
    OZ_DM_LOG_INFO("Shutdown::set_config: Loading shutdown extension: " + path);
    try {
        auto new_library = std::make_unique<Shutdown_dl>(path);
        const auto create = new_library->create_shutdown_handler();
        const auto destroy = new_library->destroy_shutdown_handler();
        OZ_DM_LOG_INFO("Shutdown::set_config: Getting shutdown handler");
        std::unique_ptr<Shutdown_handler, Destroy_shutdown_handler> made(create(), destroy);
        if (!made) {
            throw std::invalid_argument("create made no shutdown handler");
        }
        // The earlier handler goes through its own library's destroy before
        // that library is closed.
        handler = std::move(made);
        library = std::move(new_library);
        OZ_DM_LOG_INFO("Shutdown::set_config: Get shutdown handler version");
        const std::uint16_t version = handler->version();
        if (version == shutdown_interface_version) {
            OZ_DM_LOG_INFO("Shutdown::set_config: Register callback");
            handler->register_callback([this](Shutdown_type type, Shutdown_component component) {
                if (!callback) {
                    return Shutdown_return_type::unknown_reason;
                }
                // No exception may cross into the library's threads.
                try {
                    return callback(type, component);
                } catch (...) {
                    return Shutdown_return_type::failed;
                }
            });
            OZ_DM_LOG_INFO("Shutdown::set_config: done");
        } else {
            OZ_DM_LOG_ERROR("Shutdown::set_config: Version mismatch - DM use version " +
                            std::to_string(shutdown_interface_version) +
                            " - Shutdown handler use version: " + std::to_string(version));
        }
    } catch (const std::exception& error) {
        OZ_DM_LOG_ERROR(std::string("Shutdown::set_config: Error message: ") + error.what());
    }
}

} // namespace oz::dm::foundation::shutdown
