#include "program.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "ara/log/logging.h"
#include "launcher.h"
#include "logging_switch.h"
#include "oz/plk/partition/hosts.h"
#include "signals_held.h"
#include "system_call_api.h"

namespace oz::plk::launcher {

namespace {

// Written by the signal handler only with lock-free stores. A SIGTERM or
// SIGINT is kept apart from a SIGCHLD: the children that a switch-over of
// the log daemons stops raise SIGCHLD, which must not swallow a stop
// request that came in meanwhile.
std::atomic<int> stop_flag{0};
std::atomic<int> terminate_requested{0};
std::atomic<int> received_signal{0};

static_assert(std::atomic<int>::is_always_lock_free);

void on_signal(int signal)
{
    if (signal == SIGINT || signal == SIGTERM || signal == SIGCHLD) {
        if (signal != SIGCHLD) {
            terminate_requested.store(1, std::memory_order_release);
        }
        received_signal.store(signal, std::memory_order_relaxed);
        stop_flag.store(1, std::memory_order_release);
    }
}

void report_signal()
{
    const int signal = received_signal.exchange(0);
    if (signal == 0) {
        return;
    }
    std::cerr << "Launcher: Received SIGNAL" << signal << std::endl;
    switch (signal) {
    case SIGINT:
        ara::log::LogDebug() << "Launcher: Received SIGINT";
        break;
    case SIGTERM:
        ara::log::LogDebug() << "Launcher: Received SIGTERM";
        break;
    case SIGCHLD:
        ara::log::LogDebug() << "Launcher: Received SIGCHLD";
        break;
    default:
        ara::log::LogDebug() << "Launcher: Received unhandled signal = " << signal;
        break;
    }
}

void sleep_100ms()
{
    timespec left{0, 100'000'000};
    while (::nanosleep(&left, &left) == -1 && errno == EINTR) {}
}

void usage()
{
    std::cerr << "Usage: Process Starter [daemon]\n0: COM, 1: DLT, 2: PHM, 3: UDPNM, 99: COM BRIDGE" << std::endl;
}

// Like std::stoi: leading blanks and a sign, trailing text ignored.
std::optional<Launcher_type> parse_type(const char* text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    const auto low = static_cast<std::uint8_t>(static_cast<unsigned long>(value) & 0xffU);
    switch (low) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 99:
        return static_cast<Launcher_type>(low);
    default:
        return std::nullopt;
    }
}

void init_logging(std::optional<Launcher_type> type)
{
    const char* id = nullptr;
    const char* description = nullptr;
    switch (type.value_or(static_cast<Launcher_type>(255))) {
    case Launcher_type::COM:
        id = "PSTC";
        description = "Launcher for svcbrokerd container";
        break;
    case Launcher_type::DLT:
        id = "PSTD";
        description = "Launcher for DLT daemon container";
        break;
    case Launcher_type::PHM:
        id = "PSTH";
        description = "Launcher for hm daemon container";
        break;
    case Launcher_type::UDPNM:
        id = "PSTU";
        description = "Launcher for UdpNm daemon container";
        break;
    case Launcher_type::COM_BRIDGE:
        id = "PSTC";
        description = "Launcher for com bridge process";
        break;
    default:
        std::cerr << "No valid process type to initialize dlt." << std::endl;
        return;
    }
    ara::log::InitLogging(id, description, ara::log::LogLevel::kError, ara::log::LogMode::kRemote, "");
}

std::optional<Partition> configure(Launcher_type type)
{
    ara::log::LogDebug() << "Launcher: Start configuration...";
    switch (type) {
    case Launcher_type::COM:
        ara::log::LogDebug() << "Launcher: COM";
        break;
    case Launcher_type::DLT:
        ara::log::LogDebug() << "Launcher: DLT";
        break;
    case Launcher_type::PHM:
        ara::log::LogDebug() << "Launcher: PHM";
        break;
    case Launcher_type::UDPNM:
        ara::log::LogDebug() << "Launcher: UDPNM";
        break;
    case Launcher_type::COM_BRIDGE:
        ara::log::LogDebug() << "Launcher: COM bridge";
        break;
    }
    ara::log::LogDebug() << "Launcher: Detecting partition...";
    std::ifstream file(oz::plk::partition::hostname_file);
    if (!file.is_open()) {
        std::cerr << "Launcher: hostname file is not find" << std::endl;
        std::cerr << "Cannot detect hostname of the partition." << std::endl;
        return std::nullopt;
    }
    std::string name;
    std::getline(file, name);
    const std::pair<const char*, Partition> table[] = {
        {oz::plk::partition::housekeeping_host, Partition::housekeeping},
        {oz::plk::partition::java_host, Partition::java},
        {oz::plk::partition::adaptive_host, Partition::adaptive},
        {oz::plk::partition::emulator_host, Partition::emulator},
    };
    for (const auto& [host, partition] : table) {
        if (name == host) {
            ara::log::LogDebug() << "Launcher configuration: " << name << " detected";
            return partition;
        }
    }
    std::cerr << "Launcher configuration: Unknown partition. hostname = " << name << std::endl;
    return std::nullopt;
}

struct Log_type_state {
    std::atomic<std::uint8_t> logging_switch{1};
    std::unique_ptr<Logging_switch> service;
    int check_counter = 0;
};

// Every 51st call of the 100 ms loop, about every 5 s.
void check_logging_switch(Log_type_state& state)
{
    if (state.check_counter <= 49) {
        ++state.check_counter;
        return;
    }
    state.check_counter = 0;
    const auto before = state.logging_switch.load();
    const Stop_signals_held held;
    state.service->connect_logging_service();
    state.service->query_logging_switch();
    if (state.logging_switch.load() != before) {
        std::cerr << "Launcher: switch DLT logging; flag = " << static_cast<int>(state.logging_switch.load())
                  << std::endl;
    }
}

// child_exited: a daemon ended by itself (SIGCHLD without a stop request),
// a failure of the container although its daemons are stopped in order.
enum class Pass_result { stopped, child_exited, failed };

Pass_result run_pass(const Launcher_configuration& configuration, System_call_api_interface& system_call,
                     Log_type_state* log_type)
{
    const bool log_daemons_off = log_type != nullptr && log_type->logging_switch.load() == 0;
    const auto remembered = log_type != nullptr ? log_type->logging_switch.load() : 1;
    EM_handler em_handler(&system_call);
    Launcher launcher(&em_handler, &system_call);
    std::unique_ptr<Launcher_strategy_interface> strategy;

    bool error = false;
    if (!launcher.init(&on_signal)) {
        std::cerr << "Launcher: Initialization failed. Terminating" << std::endl;
        error = true;
    } else if (log_daemons_off) {
        em_handler.report_ready();
    } else {
        strategy = Launcher_strategy_interface::createLauncherStrategy(configuration);
        if (!launcher.prepare(strategy.get())) {
            std::cerr << "Launcher: Preparation failed. Terminating" << std::endl;
            error = true;
        } else if (!launcher.start()) {
            std::cerr << "Launcher: Starting failed. Terminating" << std::endl;
            launcher.stop();
            error = true;
        }
    }
    ara::log::LogDebug() << "Launcher: Starting Launcher..." << (error ? 1 : 0) << "= SUCCESS ? ";
    if (error) {
        std::cerr << "Launcher: ERROR occurred ... Shutting down..." << std::endl;
        return Pass_result::failed;
    }

    if (log_type != nullptr) {
        log_type->check_counter = 0;
    }
    std::cerr << "Launcher: Running..." << std::endl;
    ara::log::LogDebug() << "Launcher: Running...";
    if (log_daemons_off) {
        std::cerr << "Launcher: start without DLT LOG..." << std::endl;
    }
    while (stop_flag.load(std::memory_order_acquire) == 0 &&
           (log_type == nullptr || log_type->logging_switch.load() == remembered)) {
        if (log_type != nullptr) {
            check_logging_switch(*log_type);
        }
        sleep_100ms();
    }
    // Taken before the stop: the daemons it stops raise SIGCHLD too.
    const bool child_exited = stop_flag.load(std::memory_order_acquire) != 0 &&
        terminate_requested.load(std::memory_order_acquire) == 0;
    report_signal();
    if (strategy) {
        launcher.stop();
    }
    std::cerr << "Launcher: Shutting down..." << std::endl;
    ara::log::LogDebug() << "Launcher: Shutting down...";
    sleep_100ms();
    strategy.reset();
    if (child_exited) {
        std::cerr << "Launcher: a daemon ended by itself" << std::endl;
        ara::log::LogError() << "Launcher: a daemon ended by itself";
        return Pass_result::child_exited;
    }
    return Pass_result::stopped;
}

} // namespace

int run_procstarter(int argc, char** argv, System_call_api_interface& system_call)
{
    stop_flag = 0;
    terminate_requested = 0;
    received_signal = 0;

    const std::optional<Launcher_type> type = argc == 2 ? parse_type(argv[1]) : std::nullopt;
    if (!type) {
        usage();
        init_logging(std::nullopt);
        return 1;
    }
    {
        const Stop_signals_held held;
        init_logging(type);
    }
    const auto partition = configure(*type);
    if (!partition) {
        ara::log::LogError() << "Launcher: Configuration failed. Terminating";
        return 1;
    }
    const Launcher_configuration configuration{*type, *partition};

    std::unique_ptr<Log_type_state> log_type;
    if (*type == Launcher_type::DLT) {
        log_type = std::make_unique<Log_type_state>();
        try {
            system_call.startup_com_runtime();
        } catch (const std::exception& error) {
            std::cerr << "procstarter: " << error.what() << std::endl;
            ara::log::LogError() << "Launcher: " << error.what();
            return 1;
        }
        log_type->logging_switch = 0;
        log_type->service = std::make_unique<Logging_switch>(log_type->logging_switch);
        std::cerr << "waiting for VDX Diagnostic Data Distribution to find" << std::endl;
        const Stop_signals_held held;
        log_type->service->connect_logging_service();
        if (!log_type->service->connected()) {
            std::cerr << "NOT connected to VDX Diagnostic Data Distribution" << std::endl;
        }
    }

    int result = 0;
    for (;;) {
        std::cerr << "Launcher: Restart Launcher..." << std::endl;
        ara::log::LogDebug() << "Launcher: Restart Launcher...";
        const auto before = log_type ? log_type->logging_switch.load() : std::uint8_t{1};
        const auto pass = run_pass(configuration, system_call, log_type.get());
        if (pass == Pass_result::failed) {
            ara::log::LogDebug() << "Launcher: Exit Launcher...";
            result = 1;
            break;
        }
        if (pass == Pass_result::child_exited) {
            result = 1;
        }
        // Only the log type runs again, when its switch changed; the SIGCHLD
        // of the daemons it just stopped is no reason to end, a SIGTERM is.
        if (!log_type || log_type->logging_switch.load() == before) {
            break;
        }
        // Cleared before the look at the stop request, never after it: a
        // SIGTERM that comes after the look marks the next pass's flag
        // again instead of being cleared with the SIGCHLDs.
        stop_flag = 0;
        received_signal = 0;
        if (terminate_requested.load(std::memory_order_acquire) != 0) {
            break;
        }
        result = 0;
    }

    if (log_type) {
        log_type->service.reset();
        system_call.shutdown_com_runtime();
    }
    std::cerr << "Launcher: Terminating..." << std::endl;
    return result;
}

} // namespace oz::plk::launcher
