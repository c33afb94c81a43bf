#include "hv/device_finder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "ara/log/logging.h"
#include "daemon/installer_configuration.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "fs/path.h"
#include "hv/key_values.h"

namespace ara::ucm::hv {

namespace {

// The kernel ends its command line with a line break, which would stick to
// the last value and name a device that does not exist.
std::string trimmed(std::string value)
{
    const auto end = value.find_last_not_of(" \t\r\n");
    value.erase(end == std::string::npos ? 0 : end + 1);
    return value;
}

} // namespace

std::string resolve_root_name(const std::string& value, const std::string& device_directory)
{
    std::string folder;
    std::string uuid;
    if (value.starts_with("PARTUUID=")) {
        // The kernel compares partition UUIDs without case; udev names
        // their links in lower case.
        folder = "disk/by-partuuid";
        uuid = value.substr(9);
        std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    } else if (value.starts_with("UUID=")) {
        folder = "disk/by-uuid";
        uuid = value.substr(5);
    } else {
        return value;
    }
    const std::string link = (fs::Path(device_directory) / folder / uuid).to_string();
    if (uuid.find_first_not_of('.') == std::string::npos || uuid.find('/') != std::string::npos) {
        ara::log::LogError() << "The root partition " << value << " names no device";
        return link;
    }
    std::error_code error;
    const auto device = std::filesystem::canonical(link, error);
    if (error) {
        // Left as the link, so that the install or commit that needs it
        // fails naming it.
        ara::log::LogError() << "The root partition " << value << " is not found: " << link << ": "
                             << error.message();
        return link;
    }
    return device.string();
}

std::string find_partition_device(const std::string& directory, const std::string& partition_name)
{
    std::string result;
    fs::Directory listing(directory);
    for (const auto& entry : listing.get_entries()) {
        std::ifstream in((fs::Path(directory) / entry / "uevent").to_string());
        const Key_values values = in ? parse_key_values(in, '=', '\n') : Key_values{};
        if (get_value(values, "PARTNAME") == partition_name && has_key(values, "DEVNAME")) {
            result = get_value(values, "DEVNAME");
        }
    }
    if (result.empty()) {
        throw std::invalid_argument("Device entries are not found in the given directory");
    }
    return result;
}

Device_finder_impl::Device_finder_impl(const std::string& sys_block_directory, std::istream& command_line,
                                       const std::string& device_directory)
{
    try {
        if (!fs::File(sys_block_directory).is_directory()) {
            throw std::invalid_argument("System device directory path is incorrect");
        }
        const std::string command =
            (fs::Path(device_directory) / find_partition_device(sys_block_directory, "upd:cmd")).to_string();
        const std::string storage =
            (fs::Path(device_directory) / find_partition_device(sys_block_directory, "upd:storage")).to_string();
        if (!fs::File(storage).exists()) {
            throw std::invalid_argument("System doesn't have L4Re hypervisor update device");
        }
        if (!fs::File(command).exists()) {
            throw std::invalid_argument("System doesn't have L4Re hypervisor command device");
        }
        device = Device_impl(command, storage);
    } catch (const std::invalid_argument& error) {
        ara::log::LogInfo() << "HV interface not available: " << error.what();
    } catch (const std::runtime_error& error) {
        // A sysfs folder that exists but cannot be listed: the daemon stays
        // up without hypervisor updates, as for a missing one.
        ara::log::LogInfo() << "HV interface not available: " << error.what();
    }
    const Key_values values = parse_key_values(command_line, '=', ' ');
    root = resolve_root_name(trimmed(get_value(values, "root")), device_directory);
    inactive_root = resolve_root_name(trimmed(get_value(values, "inactive_root")), device_directory);
}

std::shared_ptr<Device_finder> create_device_finder(const Installer_configuration& configuration,
                                                    const std::string& command_line_path,
                                                    const std::string& device_directory)
{
    std::ifstream command_line(command_line_path);
    return std::make_shared<Device_finder_impl>(configuration.get_sys_block_device_path().to_string(), command_line,
                                                device_directory);
}

} // namespace ara::ucm::hv
