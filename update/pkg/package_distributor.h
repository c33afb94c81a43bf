#pragma once

// Where the members of a package land. Cluster manifests found in the
// archive name the image file of each container; an image of an
// application container goes below the container route, a partition or
// root-file-system image below the partition image route, and every other
// member (manifests included, and images that come before the manifest
// naming them) stays below the stage directory.
//
// Two observers on the tar state machine connect the distributor to the
// unpacking: one picks the target directory of a member from its name
// before it is written, the other reads every "cluster_*.json" once it is
// written.

#include <istream>
#include <map>
#include <memory>
#include <string>

#include "service/publisher.h"

namespace ara::ucm::pkg {

inline constexpr const char* container_route = "container_file";
inline constexpr const char* partition_image_route = "partition_image_file";

class Package_distributor {
public:
    void set_route(const std::string& kind, const std::string& directory) { routes[kind] = directory; }

    // Learns the image targets of one cluster manifest. A manifest that is
    // not JSON or that the reader refuses as invalid is logged and clears the
    // valid flag; other errors of the reader pass to the caller.
    void process_manifest(std::istream& in);
    // The target stored for exactly that member name, or "".
    std::string find_target(const std::string& name) const;

    bool is_manifest_valid() const { return manifest_valid; }
    bool is_manifest_seen() const { return manifest_seen; }
    // Forgets what earlier transfers learnt; the routes stay.
    void reset();

private:
    std::map<std::string, std::string> routes;
    std::map<std::string, std::string> member_targets;
    bool manifest_valid = true;
    bool manifest_seen = false;
};

// "file header parsed observer" on "file_header_received".
class File_ready_to_write_observer final : public Observer {
public:
    explicit File_ready_to_write_observer(Package_distributor* target)
        : Observer("file header parsed observer"), distributor(target)
    {}
    void update(const std::shared_ptr<Event_data>& data) override;

private:
    Package_distributor* distributor;
};

// "file inflated observer" on "file_inflated".
class File_available_observer final : public Observer {
public:
    explicit File_available_observer(Package_distributor* target)
        : Observer("file inflated observer"), distributor(target)
    {}
    void update(const std::shared_ptr<Event_data>& data) override;

private:
    Package_distributor* distributor;
};

// "cluster_" + anything + ".json", exactly in that case.
bool is_cluster_manifest_name(const std::string& file_name);

} // namespace ara::ucm::pkg
