/*
 * Declares an interface for setting a health channel's mode and for reading a channel's status or
 * a global supervision status, with one final implementation. Callers can depend on the interface
 * alone.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ara/phm/phm_client.h"
#include "ara/phm/status.h"

namespace ara::phm {

class HealthChannelInterface {
public:
    virtual ~HealthChannelInterface() = default;
    virtual void SetHealthMode(std::uint16_t channel_id, std::uint32_t mode) = 0;
    virtual std::uint32_t GetChannelStatus(std::uint16_t channel_id) = 0;
    virtual ApplicationStatus GetGlobalSupervisionStatus(const std::string& instance_id) = 0;
};

// Failures are logged and thrown as std::runtime_error.
class HealthChannel final : public HealthChannelInterface {
public:
    explicit HealthChannel(const Phm_client_interface& client);

    void SetHealthMode(std::uint16_t channel_id, std::uint32_t mode) override;
    std::uint32_t GetChannelStatus(std::uint16_t channel_id) override;
    ApplicationStatus GetGlobalSupervisionStatus(const std::string& instance_id) override;

private:
    std::string m_instance_id;
    // Shared ownership keeps the service alive for as long as this object holds the pointer.
    std::shared_ptr<ipc::Message_service_interface> m_message_service;
};

} // namespace ara::phm
