#include "manifest/cluster.h"

#include <stdexcept>

namespace ara::ucm::manifest {

std::string Version::to_string() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::ostream& operator<<(std::ostream& out, const Cluster& cluster)
{
    return out << "cluster: [ name " << cluster.name << ", version " << cluster.version.to_string() << ", address "
               << cluster.address << " ]";
}

Cluster parse_cluster(const nlohmann::json&)
{
    throw std::invalid_argument("cluster manifest reader is not available in this build");
}

} // namespace ara::ucm::manifest
