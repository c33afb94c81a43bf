#pragma once

// Where healthd and its clients meet. Shared by libhealthcli, libhealthcb and
// healthd. Client constructors read them, and an application may build a
// client on another thread while exit() runs: the texts are made once and
// never destroyed, so such a late caller still reads them whole.

#include <string>

namespace ara::phm::ipc {

namespace detail {
inline const std::string& never_destroyed(const char* text) { return *new const std::string(text); }
} // namespace detail

inline const std::string& socket_directory = detail::never_destroyed("/var/run/adaptive/ara_PHM/");
inline const std::string& configuration_directory = detail::never_destroyed("/etc/adaptive/ara_PHM/");
inline const std::string& health_socket_name = detail::never_destroyed("ara_PHM.socket");
inline const std::string& callback_socket_name = detail::never_destroyed("safety.socket");

} // namespace ara::phm::ipc
