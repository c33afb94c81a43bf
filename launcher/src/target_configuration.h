#pragma once

// Values of the target that the launcher is built for: the fixed network
// addresses of the communication bridge daemons. The partitions' host names
// are the deployment's, shared with the other programs (oz/plk/partition).

namespace oz::plk::launcher::target {

inline constexpr const char* adaptive_address = "fd53:7cb8:383:3::12";
inline constexpr const char* java_address = "fd53:7cb8:383:4::13";
inline constexpr const char* housekeeping_first_address = "fd53:7cb8:383:3::11";
inline constexpr const char* housekeeping_second_address = "fd53:7cb8:383:4::11";

} // namespace oz::plk::launcher::target
