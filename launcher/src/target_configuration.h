#pragma once

// Values of the target that the launcher is built for: the partitions' host
// names (first line of the host name file) and the fixed network addresses
// of the communication bridge daemons.

namespace oz::plk::launcher::target {

inline constexpr const char* hostname_file = "/var/run/adaptive/hostname";

inline constexpr const char* housekeeping_host = "telm1-hk";
inline constexpr const char* java_host = "telm1-java";
inline constexpr const char* adaptive_host = "telm1-adaptive";
inline constexpr const char* emulator_host = "telm1-qemu";

inline constexpr const char* adaptive_address = "fd53:7cb8:383:3::12";
inline constexpr const char* java_address = "fd53:7cb8:383:4::13";
inline constexpr const char* housekeeping_first_address = "fd53:7cb8:383:3::11";
inline constexpr const char* housekeeping_second_address = "fd53:7cb8:383:4::11";

} // namespace oz::plk::launcher::target
