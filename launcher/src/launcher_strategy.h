#pragma once

// What a container runs: a strategy builds its daemons' command lines
// (prepare), starts them and waits for their readiness (start) and stops
// them (stop). One strategy per launcher type.

#include <cstdint>
#include <memory>

namespace oz::plk::launcher {

class System_call_api_interface;
class Daemon_handler_interface;

enum class Launcher_type : std::uint8_t {
    COM = 0,
    DLT = 1,
    PHM = 2,
    UDPNM = 3,
    COM_BRIDGE = 99,
};

enum class Partition : std::uint8_t {
    adaptive = 0,
    java = 1,
    housekeeping = 2,
    emulator = 3,
    unknown = 10,
};

struct Launcher_configuration {
    Launcher_type type = Launcher_type::COM;
    Partition partition = Partition::unknown;
};

class Launcher_strategy_interface {
public:
    virtual ~Launcher_strategy_interface() = default;
    virtual bool prepare(System_call_api_interface* system_call) = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual Daemon_handler_interface* get_daemon_handler() = 0;

    // Null (with a message) for a type without strategy.
    static std::unique_ptr<Launcher_strategy_interface>
    createLauncherStrategy(const Launcher_configuration& configuration);
};

} // namespace oz::plk::launcher
