#pragma once
// Sequences the start and stop of the whole daemon: logging, the
// communication runtime, the configuration, the main controller and the
// readiness report.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include "command_line.h"

namespace oz::com::runtime {
class Component_singleton;
}

namespace oz::udpnm {

class NmFactory;
class NmMainController;

class NmDaemon {
public:
    NmDaemon(NmFactory& factory, NmMainController& controller);
    ~NmDaemon();

    // The exit status candidate: the command line's result when it is not
    // 0, else 0 when the daemon started and 1 when it did not.
    int run(NmStartupOptions& options, std::list<std::string>& arguments);
    bool start();
    bool access_configuration();
    void stop();

private:
    NmFactory& m_factory;
    NmMainController& m_controller;
    std::unique_ptr<oz::com::runtime::Component_singleton> m_communication_runtime;
};

} // namespace oz::udpnm
