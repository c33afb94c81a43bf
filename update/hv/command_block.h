#pragma once

// The blocks exchanged with the hypervisor on its command partition. A
// command block is 4096 bytes: tag, command code, a zero word, the image ID
// and the image size in 512-byte sectors, the rest zero. The hypervisor
// answers with a 512-byte status block at the same place: tag and, in bytes
// 16-23, the status (0 none yet, 1 success, anything else failure). Numbers
// are little-endian whatever the host.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ara::ucm::hv {

constexpr std::size_t command_block_size = 4096;
constexpr std::size_t status_block_size = 512;
constexpr std::size_t max_image_id_size = 7;
constexpr std::string_view block_tag{"L4UPDBLK", 8};

using Command_block = std::array<std::uint8_t, command_block_size>;
using Status_block = std::array<std::uint8_t, status_block_size>;

// The code of a command name; std::invalid_argument for an unknown name.
std::uint64_t command_code(const std::string& name);

// Throws std::invalid_argument for an unknown name or an image ID of more
// than 7 bytes (whatever the command, so that no caller's text is cut).
Command_block make_command_block(const std::string& name, const std::string& image_id, std::uint64_t bytes_written);

// The low 8 bits of the status; 0 (none yet) for a short block or a wrong tag.
std::uint8_t parse_status_block(const std::uint8_t* data, std::size_t size);

} // namespace ara::ucm::hv
