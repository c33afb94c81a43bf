#pragma once

// Makes the mirror a hard-link clone of the primary: missing directories
// are created, the primary's regular files linked in, and what the primary
// lacks removed. The primary is never changed. Under a depth limit a mirror
// directory that the primary lacks is only removed once it is empty.

#include "consistency/verify_directory_strategy.h"

namespace ara::ucm::fs {

class Repair_strategy final : public Verify_directory_strategy {
public:
    using Verify_directory_strategy::Verify_directory_strategy;

private:
    std::pair<bool, std::vector<Path>> process_directory(const Path& relative) override;
    bool repair_directory(const Path& relative) const;
    // On the way to a protected folder the mirror folder is only ever
    // created (the primary's files need a place to be linked to), never
    // removed: what lies below may differ on purpose.
    bool create_mirror_directory(const Path& relative) const;
};

} // namespace ara::ucm::fs
