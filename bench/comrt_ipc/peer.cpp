// The far side of the cross-process call benchmark, started by it:
//
//   comrt_ipc_bench_peer runtime <daemon socket path>
//       offers the echo test service through the runtime in daemon mode
//   comrt_ipc_bench_peer raw <socket path>
//       answers length-prefixed frames on a plain UNIX stream socket
//   comrt_ipc_bench_peer raw_many <socket path>
//       the same on every connection, each on a thread of its own
//   comrt_ipc_bench_peer relay <socket path>
//       the same on one connection for many callers, through one reading
//       thread that hands each frame to an answering thread per caller
//   comrt_ipc_bench_peer relay_loop <socket path>
//       the same with that thread reading from an event loop, as the
//       runtime's I/O thread does
//
// Prints "offered" or "ready" once it serves, and ends when its stdin closes
// (runtime, raw_many) or when the benchmark drops its connection (raw, relay,
// relay_loop).

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "ara/log/logging.h"
#include "echo_service.h"
#include "oz/com/runtime/component_singleton.h"
#include "unix_echo.h"

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int run_provider(const std::string& daemon_path)
{
    oz::com::runtime::Component_singleton runtime(daemon_path, false);
    nx::com::tests::Echo_service skeleton("1");
    skeleton.offer();
    say("offered");
    // Nobody reads on after the start line: later log lines (a refused call
    // is logged) must not fill the pipe and stop the worker thread.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
    return 0;
}

int run_relay(const std::string& path, nx::bench::ipc::Reading reading)
{
    const int listener = nx::bench::ipc::listen_unix(path);
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    say("ready");
    nx::bench::ipc::serve_relay(listener, reading);
    ::close(listener);
    ::unlink(path.c_str());
    return 0;
}

int run_raw(const std::string& path)
{
    const int listener = nx::bench::ipc::listen_unix(path);
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    say("ready");
    nx::bench::ipc::serve_echo(listener);
    ::close(listener);
    ::unlink(path.c_str());
    return 0;
}

int run_raw_many(const std::string& path)
{
    const int listener = nx::bench::ipc::listen_unix(path);
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    say("ready");
    std::thread serving([listener] { nx::bench::ipc::serve_echo_each(listener); });
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
    ::shutdown(listener, SHUT_RDWR);
    serving.join();
    ::close(listener);
    ::unlink(path.c_str());
    // Connections still served end with the process.
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s runtime|raw|raw_many|relay|relay_loop <socket path>\n", argv[0]);
        return 2;
    }
    const std::string role = argv[1];
    try {
        if (role == "raw") {
            return run_raw(argv[2]);
        }
        if (role == "raw_many") {
            return run_raw_many(argv[2]);
        }
        if (role == "relay") {
            return run_relay(argv[2], nx::bench::ipc::Reading::blocking);
        }
        if (role == "relay_loop") {
            return run_relay(argv[2], nx::bench::ipc::Reading::event_loop);
        }
        ara::log::InitLogging("BNCP", "cross-process call benchmark peer", ara::log::LogLevel::kWarn,
                              ara::log::LogMode::kConsole);
        return run_provider(argv[2]);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "comrt_ipc_bench_peer: %s\n", failure.what());
        return 1;
    }
}
