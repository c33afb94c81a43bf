#pragma once

// The control core behind the package management service: which request
// fits which session phase and installer state, phase moves, and the
// installer state machine's events. Every request of the interface becomes
// one call here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ara/ucm/types.h"
#include "oz/plk/peers/peer.h"
#include "service/publisher.h"
#include "service/result_code.h"

namespace ara::ucm {

class Installer;
class Installer_configuration;

namespace service {

// The time source of session idleness (empty: the steady clock).
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Who opens a session: the client process and its user when the runtime
// names them (SO_PEERCRED), and the connection whose end gives the session
// up (0 when not known). A caller whose process is not named is told apart
// by its connection; one without either by nothing.
struct Client {
    std::optional<oz::plk::peers::Peer> process;
    std::uint64_t connection{0};
};

class Service_manager {
public:
    virtual ~Service_manager() = default;

    // The new session's id; 0 (which no request accepts) while the open
    // sessions, or the client's share of them, are at their bound. Sessions
    // past their deadlines (session_registry.h) have given up their place by
    // then.
    virtual std::uint32_t start_session(const Client& client) = 0;
    // The client's connection has ended: its sessions give up their place.
    virtual void client_gone(std::uint64_t connection) = 0;
    virtual Result_code close_session(std::uint32_t id) = 0;
    virtual Result_code preprocess_update(std::uint32_t id) = 0;
    virtual Result_code install_update(std::uint32_t id) = 0;
    virtual std::uint8_t get_installation_result(std::uint32_t id) = 0;
    virtual Result_code cancel_update(std::uint32_t id) = 0;
    virtual Result_code commit_update(std::uint32_t id) = 0;
    virtual TransferStartResult transfer_start(std::uint32_t id, std::uint32_t size) = 0;
    virtual TransferDataResult transfer_data(std::uint32_t id, const std::vector<std::uint8_t>& data,
                                             std::uint32_t block_counter) = 0;
    virtual TransferExitResult transfer_exit(std::uint32_t id) = 0;
    virtual std::vector<SoftwareVersion> get_executables(const std::string& cluster) = 0;
    virtual std::vector<SoftwareVersion> get_versions() = 0;
    virtual void set_log_level(std::uint32_t id, std::uint8_t level) = 0;
    virtual std::vector<LogEntry> get_log(std::uint32_t id) = 0;
    virtual void attach_observer(std::unique_ptr<Observer> observer) = 0;
    // Hands the observer back; nothing when none of that name is attached.
    virtual std::unique_ptr<Observer> detach_observer(const std::string& name) = 0;
    virtual Result_code resume() = 0;
    virtual std::uint8_t get_progress(std::uint32_t id) = 0;
    // Progress 0 for a session with data; nothing for any other id.
    virtual void reset_progress(std::uint32_t id) = 0;
};

// The daemon's service manager over the configured installer.
std::shared_ptr<Service_manager> create_service_manager(std::shared_ptr<Installer_configuration> configuration);
// The same over a given installer (null: none).
std::shared_ptr<Service_manager> create_service_manager(std::shared_ptr<Installer_configuration> configuration,
                                                        std::shared_ptr<Installer> installer, Clock clock = {});

} // namespace service
} // namespace ara::ucm
