#include "manifest/cluster.h"

#include <algorithm>

namespace ara::ucm::manifest {

Dependency::Dependency(std::string name_text, std::string version_text, std::string operator_value,
                       std::string type_text)
    : name(std::move(name_text)),
      version(std::move(version_text)),
      operator_text(std::move(operator_value)),
      type(std::move(type_text))
{
}

Cluster::Cluster(std::uint16_t cluster_address, std::string cluster_name, Cluster_action cluster_action,
                 const std::string& version_text, std::vector<Container> cluster_containers,
                 std::vector<Dependency> cluster_dependencies)
    : address(cluster_address),
      name(std::move(cluster_name)),
      action(cluster_action),
      containers(std::move(cluster_containers)),
      dependencies(std::move(cluster_dependencies))
{
    version.parse(version_text);
}

void Cluster::add_dependent(const Dependency& dependent)
{
    const bool known = std::any_of(dependents.begin(), dependents.end(),
                                   [&](const Dependency& entry) { return entry.get_name() == dependent.get_name(); });
    if (!known) {
        dependents.push_back(dependent);
    }
}

std::size_t Cluster::get_step_count() const
{
    std::size_t count = 0;
    for (const auto& container : containers) {
        count += 1 + container.get_file_count();
    }
    return count;
}

std::ostream& operator<<(std::ostream& out, const Cluster& cluster)
{
    return out << "cluster: [ name " << cluster.get_name() << ", version " << cluster.get_version().to_string()
               << ", address " << static_cast<std::int16_t>(cluster.get_address()) << " ]";
}

} // namespace ara::ucm::manifest
