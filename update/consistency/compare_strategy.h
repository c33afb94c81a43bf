#pragma once

// Whether the mirror is a hard-link clone of the primary: every regular file
// on either side has the very same file (inode) at the same place on the
// other, and every directory exists on both sides. Contents are never read.

#include "consistency/verify_directory_strategy.h"

namespace ara::ucm::fs {

class Compare_strategy final : public Verify_directory_strategy {
public:
    using Verify_directory_strategy::Verify_directory_strategy;

private:
    std::pair<bool, std::vector<Path>> process_directory(const Path& relative) override;
};

} // namespace ara::ucm::fs
