#pragma once

// The connection of one application instance to healthd: its instance id and
// the message service over the health socket. Entities and channels made
// from a client share its service and keep it alive after the client.

#include <memory>
#include <string>

#include "ara/phm/ipc/message_service.h"

namespace ara::phm {

class Phm_client_interface {
public:
    virtual ~Phm_client_interface() = default;
    virtual const std::string& get_instance_id() const = 0;
    virtual std::shared_ptr<ipc::Message_service_interface> get_message_service() const = 0;
};

class Phm_client final : public Phm_client_interface {
public:
    // Connects on first use, not here; an empty id is refused.
    explicit Phm_client(std::string instance_id);

    const std::string& get_instance_id() const override { return m_instance_id; }
    std::shared_ptr<ipc::Message_service_interface> get_message_service() const override { return m_message_service; }

private:
    std::string m_instance_id;
    std::shared_ptr<ipc::Message_service_interface> m_message_service;
};

} // namespace ara::phm
