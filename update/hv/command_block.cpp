#include "hv/command_block.h"

#include <algorithm>
#include <stdexcept>

namespace ara::ucm::hv {

namespace {

constexpr std::size_t code_offset = 8;
constexpr std::size_t status_offset = 16;
constexpr std::size_t image_id_offset = 24;
constexpr std::size_t sectors_offset = 32;
constexpr std::uint64_t sector_size = 512;

void put_le64(std::uint8_t* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint64_t get_le64(const std::uint8_t* at)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

} // namespace

std::uint64_t command_code(const std::string& name)
{
    if (name == "commit_update") {
        return 10;
    }
    if (name == "clear_status") {
        return 11;
    }
    // The hypervisor takes these three as one command: it ends the pending
    // update, keeping or dropping it by its own state.
    if (name == "cancel_update" || name == "finalize_update" || name == "rollback_update") {
        return 19;
    }
    throw std::invalid_argument("Unknown hypervisor update command");
}

Command_block make_command_block(const std::string& name, const std::string& image_id, std::uint64_t bytes_written)
{
    if (image_id.size() > max_image_id_size) {
        throw std::invalid_argument("Update image ID " + image_id + " exceeds maximum field size of " + "8");
    }
    Command_block block{};
    std::copy(block_tag.begin(), block_tag.end(), block.begin());
    put_le64(block.data() + code_offset, command_code(name));
    if (name == "commit_update") {
        std::copy(image_id.begin(), image_id.end(), block.begin() + image_id_offset);
        put_le64(block.data() + sectors_offset, (bytes_written + sector_size - 1) / sector_size);
    }
    return block;
}

std::uint8_t parse_status_block(const std::uint8_t* data, std::size_t size)
{
    if (size != status_block_size || !std::equal(block_tag.begin(), block_tag.end(), data)) {
        return 0;
    }
    return static_cast<std::uint8_t>(get_le64(data + status_offset) & 0xFF);
}

} // namespace ara::ucm::hv
