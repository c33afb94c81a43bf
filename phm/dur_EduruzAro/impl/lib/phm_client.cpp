#include "ara/phm/phm_client.h"

#include <stdexcept>

#include "ara/phm/ipc/socket_paths.h"

namespace ara::phm {

Phm_client::Phm_client(std::string instance_id) : m_instance_id(std::move(instance_id))
{
    if (m_instance_id.empty()) {
        throw std::runtime_error("instance_id is empty, phm_client cannot be created");
    }
    m_message_service = std::make_shared<ipc::Message_service>(std::make_unique<ipc::Socket_handler>(
        std::make_unique<ipc::Socket_wrapper>(), ipc::socket_directory + ipc::health_socket_name, false));
}

} // namespace ara::phm
