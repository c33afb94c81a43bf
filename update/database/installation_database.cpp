#include "database/installation_database.h"

#include <stdexcept>

namespace ara::ucm {

manifest::Cluster Installation_database::find_cluster(const std::string&) const
{
    return {};
}

std::vector<manifest::Cluster> Installation_database::get_entries() const
{
    return {};
}

void Installation_database::update_cluster(const manifest::Cluster& cluster)
{
    throw std::runtime_error("Installation database in " + directory + " is not available in this build: cluster " +
                             cluster.get_name() + " not recorded");
}

} // namespace ara::ucm
