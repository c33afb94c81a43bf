#pragma once

// The hypervisor's two update partitions: commands and status on one,
// image bytes on the other. Each call opens and closes the device, so no
// descriptor stays open between the steps of an update.

#include <cstdint>
#include <istream>
#include <string>

namespace ara::ucm::hv {

class Device {
public:
    virtual ~Device() = default;
    // Writes one command block; false when the device is missing or the
    // block was not written whole. std::invalid_argument for an unknown
    // command or an over-long parameter.
    virtual bool send_command(const std::string& name, const std::string& parameter) = 0;
    // Copies the stream onto the storage partition from its first byte.
    virtual bool write_storage(std::istream& in) = 0;
    // 0 no status yet, 1 success, anything else failure; 2 without a device.
    virtual std::uint8_t read_status() = 0;
};

class Device_impl final : public Device {
public:
    // Unavailable, with empty paths.
    Device_impl() = default;
    Device_impl(std::string command_path, std::string storage_path);

    bool send_command(const std::string& name, const std::string& parameter) override;
    bool write_storage(std::istream& in) override;
    std::uint8_t read_status() override;

    bool is_available() const { return available; }
    const std::string& get_command_path() const { return command_path; }
    const std::string& get_storage_path() const { return storage_path; }

private:
    std::string command_path;
    std::string storage_path;
    // What the last write_storage wrote: the size a commit announces.
    std::uint64_t bytes_written = 0;
    bool available = false;
};

} // namespace ara::ucm::hv
