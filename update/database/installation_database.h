#pragma once

// What the version manager needs of the installation database. This build
// has no database yet: it knows no installed cluster and refuses to record
// one, so a commit never claims to have stored what it did not.

#include <string>
#include <vector>

#include "manifest/cluster.h"

namespace ara::ucm {

class Installation_database {
public:
    explicit Installation_database(std::string directory) : directory(std::move(directory)) {}

    // The record of that name, or the default Cluster.
    manifest::Cluster find_cluster(const std::string& name) const;
    std::vector<manifest::Cluster> get_entries() const;
    // Throws std::runtime_error: recording is not available.
    void update_cluster(const manifest::Cluster& cluster);

private:
    std::string directory;
};

} // namespace ara::ucm
