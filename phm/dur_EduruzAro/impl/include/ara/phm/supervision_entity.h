/*
 * Lets an application report checkpoints of its supervision entities and ask for an entity's
 * supervision status, through the message service taken from a client; the abstract class lets
 * callers be given another implementation.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ara/phm/phm_client.h"
#include "ara/phm/status.h"

namespace ara::phm {

class SupervisionEntityInterface {
public:
    virtual ~SupervisionEntityInterface() = default;
    virtual void CheckpointReached(std::uint16_t supervision_entity_id, std::uint16_t checkpoint_id) = 0;
    virtual SupervisionStatus GetSupervisionStatus(const std::string& instance_id,
                                                   std::uint16_t supervision_entity_id) = 0;
};

// Failures are logged and thrown as std::runtime_error.
class SupervisionEntity final : public SupervisionEntityInterface {
public:
    explicit SupervisionEntity(const Phm_client_interface& client);

    void CheckpointReached(std::uint16_t supervision_entity_id, std::uint16_t checkpoint_id) override;
    SupervisionStatus GetSupervisionStatus(const std::string& instance_id,
                                           std::uint16_t supervision_entity_id) override;

private:
    // Held by value and by shared ownership, with no reference to the client, which may therefore
    // be destroyed before this object.
    std::string m_instance_id;
    std::shared_ptr<ipc::Message_service_interface> m_message_service;
};

} // namespace ara::phm
