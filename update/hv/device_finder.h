#pragma once

// Finds the hypervisor's update partitions by their partition names in the
// sysfs block entries, and the active and inactive root partitions named on
// the kernel command line. Looked up once: a device added later is found
// at the next start.

#include <istream>
#include <memory>
#include <string>

#include "hv/device.h"

namespace ara::ucm {

class Installer_configuration;

namespace hv {

class Device_finder {
public:
    virtual ~Device_finder() = default;
    virtual Device& get_device() = 0;
    // The inactive root partition when the flag is set, else the active
    // one; empty when the command line names none.
    virtual std::string get_root_partition(bool inactive) const = 0;
};

class Device_finder_impl final : public Device_finder {
public:
    // Device nodes are looked for in device_directory ("/dev" on the
    // target); tests give a folder of their own.
    Device_finder_impl(const std::string& sys_block_directory, std::istream& command_line,
                       const std::string& device_directory = "/dev");

    Device& get_device() override { return device; }
    std::string get_root_partition(bool inactive) const override { return inactive ? inactive_root : root; }

private:
    Device_impl device;
    std::string root;
    std::string inactive_root;
};

// A root partition as the kernel command line names it: a device path as
// written, "PARTUUID=" and "UUID=" forms as the device node that the link
// of that UUID below device_directory's "disk/by-partuuid" or "disk/by-uuid"
// points to (the link's own path, and an error logged, when it points
// nowhere).
std::string resolve_root_name(const std::string& value, const std::string& device_directory);

// The DEVNAME of the last entry whose "uevent" names the partition;
// std::invalid_argument "Device entries are not found in the given
// directory" when none does.
std::string find_partition_device(const std::string& directory, const std::string& partition_name);

// The daemon's finder: sysfs below the configured root, "/proc/cmdline" and
// "/dev" unless told otherwise. Never fails for missing devices or an
// unreadable command line.
std::shared_ptr<Device_finder> create_device_finder(const Installer_configuration& configuration,
                                                    const std::string& command_line_path = "/proc/cmdline",
                                                    const std::string& device_directory = "/dev");

} // namespace hv
} // namespace ara::ucm
