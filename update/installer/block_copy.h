#pragma once

// Copying an image or a partition onto a block device: the root-file-system
// back-end's only way to write a partition.

#include <string>

namespace ara::ucm::fs {

// True when the path names a block device (following links, as /dev/disk/
// names are links).
bool is_block_device(const std::string& path);

// Copies all of source onto the block device target from its first byte and
// syncs it. False, with the reason in error, when target is no block device,
// when any read or write falls short, or when the sync fails.
bool copy_to_block_device(const std::string& source, const std::string& target, std::string& error);

} // namespace ara::ucm::fs
