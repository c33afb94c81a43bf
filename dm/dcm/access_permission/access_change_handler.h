#pragma once

#include <cstdint>

namespace oz::dm::dcm::access_permission {

// Told of every change of a conversation's session or security level, on
// the changing thread with the access permission's mutex held: it must not
// change the same access permission again.
class Access_change_handler {
public:
    virtual ~Access_change_handler() = default;
    virtual void session_and_security_changed(std::int32_t id, std::uint8_t session, std::uint8_t security_level) = 0;
};

} // namespace oz::dm::dcm::access_permission
