#include "hv/device.h"

#include "fs/directory.h"
#include "fs/file.h"
#include "hv/command_block.h"

namespace ara::ucm::hv {

namespace {

constexpr std::size_t storage_chunk = 4096;

} // namespace

Device_impl::Device_impl(std::string command, std::string storage)
    : command_path(std::move(command)),
      storage_path(std::move(storage)),
      available(fs::File(command_path).exists() && fs::File(storage_path).exists())
{
}

bool Device_impl::send_command(const std::string& name, const std::string& parameter)
{
    if (!available) {
        return false;
    }
    const Command_block block = make_command_block(name, parameter, bytes_written);
    Descriptor device(command_path, Descriptor_mode::write);
    const auto written = device.write(block.data(), block.size());
    return written == static_cast<ssize_t>(block.size());
}

bool Device_impl::write_storage(std::istream& in)
{
    if (!available) {
        return false;
    }
    Descriptor device(storage_path, Descriptor_mode::write);
    bytes_written = 0;
    bool ok = true;
    char buffer[storage_chunk];
    while (ok && in) {
        in.read(buffer, sizeof buffer);
        const auto count = in.gcount();
        if (count > 0) {
            const auto written = device.write(buffer, static_cast<std::size_t>(count));
            if (written > 0) {
                bytes_written += static_cast<std::uint64_t>(written);
            }
            ok = written == count;
        }
    }
    // Only the end of the image ends the copy: a read error would otherwise
    // leave a short image announced as the whole one.
    if (in.bad()) {
        ok = false;
    }
    // The hypervisor reads the partition, not our page cache.
    if (device.fsync() != 0) {
        ok = false;
    }
    return ok;
}

std::uint8_t Device_impl::read_status()
{
    if (!available) {
        return 2;
    }
    Status_block block{};
    Descriptor device(command_path, Descriptor_mode::read);
    const auto count = device.read(block.data(), block.size());
    if (count != static_cast<ssize_t>(block.size())) {
        return 0;
    }
    return parse_status_block(block.data(), block.size());
}

} // namespace ara::ucm::hv
