#pragma once

// Where healthd and its clients meet. Shared by libhealthcli, libhealthcb and
// healthd; one string object per translation unit.

#include <string>

namespace ara::phm::ipc {

inline const std::string socket_directory = "/var/run/adaptive/ara_PHM/";
inline const std::string configuration_directory = std::string("/etc/adaptive") + "/ara_PHM/";
inline const std::string health_socket_name = "ara_PHM.socket";
inline const std::string callback_socket_name = "safety.socket";

} // namespace ara::phm::ipc
