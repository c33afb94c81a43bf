// A subscriber of the fan-out benchmark, started by it:
//
//   comrt_fanout_subscriber runtime <daemon socket path> <report socket path>
//       subscribes the echo test service's counter event through the runtime
//       in daemon mode and reports every value it receives
//   comrt_fanout_subscriber raw <listen socket path> <report socket path>
//       reports every value that arrives on its own datagram socket
//   comrt_fanout_subscriber idle <daemon socket path>
//       connects to the daemon and waits
//
// A report is the 4-byte value as one datagram to the report socket. Prints
// "subscribed" or "ready" once it serves; ends when its stdin closes.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ara/log/logging.h"
#include "nx/com/tests/Echo.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/runtime/component_singleton.h"

namespace {

using Echo_proxy = nx::com::tests::proxy::EchoProxy;

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

sockaddr_un address_of(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

struct Reporter {
    explicit Reporter(const std::string& path)
        : fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)), address(address_of(path))
    {}
    ~Reporter() { ::close(fd); }
    void report(std::uint32_t value) const
    {
        ::sendto(fd, &value, sizeof value, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    int fd;
    sockaddr_un address;
};

void wait_for_stdin_close()
{
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
}

int run_runtime(const std::string& daemon, const std::string& report)
{
    oz::com::runtime::Component_singleton runtime(daemon, false);
    Reporter reporter(report);
    std::unique_ptr<Echo_proxy> proxy;
    for (int attempt = 0; attempt < 300 && !proxy; ++attempt) {
        auto found = oz::com::runtime::Component_singleton::get_service_finder()->find_service(
            nx::com::tests::Echo::service_id, "1");
        if (!found.empty()) {
            proxy = std::make_unique<Echo_proxy>(Echo_proxy::Handle_type(found.front()));
        }
    }
    if (!proxy) {
        return 1;
    }
    proxy->counter.set_receive_handler([&] {
        proxy->counter.update();
        for (const auto& sample : proxy->counter.get_cached_samples()) {
            reporter.report(*sample);
        }
    });
    proxy->counter.subscribe(1, 1);
    for (int waited = 0;
         proxy->counter.get_subscription_state() != oz::com::cpp_binding::Subscription_state::subscribed; ++waited) {
        if (waited > 30000) {
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    say("subscribed");
    wait_for_stdin_close();
    proxy->counter.unsubscribe();
    return 0;
}

int run_raw(const std::string& listen, const std::string& report)
{
    Reporter reporter(report);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto address = address_of(listen);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }
    std::thread forward([&] {
        std::uint32_t value = 0;
        while (::recv(fd, &value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) {
            reporter.report(value);
        }
    });
    say("ready");
    wait_for_stdin_close();
    ::shutdown(fd, SHUT_RDWR);
    forward.join();
    ::close(fd);
    return 0;
}

int run_idle(const std::string& daemon)
{
    oz::com::runtime::Component_singleton runtime(daemon, false);
    // Being connected is a find away: the daemon hands the process its
    // endpoint then.
    (void)oz::com::runtime::Component_singleton::get_service_finder()->find_service(nx::com::tests::Echo::service_id,
                                                                                    "none");
    say("ready");
    wait_for_stdin_close();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ara::log::InitLogging("FOSU", "fan-out benchmark subscriber", ara::log::LogLevel::kFatal,
                          static_cast<ara::log::LogMode>(0));
    const std::string role = argc > 1 ? argv[1] : "";
    try {
        if (role == "runtime" && argc == 4) {
            return run_runtime(argv[2], argv[3]);
        }
        if (role == "raw" && argc == 4) {
            return run_raw(argv[2], argv[3]);
        }
        if (role == "idle" && argc == 3) {
            return run_idle(argv[2]);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "comrt_fanout_subscriber: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s runtime|raw <path> <report path> | idle <daemon path>\n", argv[0]);
    return 2;
}
