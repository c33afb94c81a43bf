/*
 * Turns cluster manifests into a table from image name to target directory and applies it to tar
 * members through events. When a manifest has been unpacked, File_available_observer feeds it to
 * process_manifest; for each later file header, File_ready_to_write_observer looks the name up and
 * may redirect the file. Both observers work on the same Package_distributor through a plain
 * pointer, so it must outlive them.
 */
#include "pkg/package_distributor.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "ara/log/logging.h"
#include "fs/path.h"
#include "manifest/manifest_reader.h"
#include "pkg/tar_inflater.h"

namespace ara::ucm::pkg {

void Package_distributor::process_manifest(std::istream& in)
{
    // Set before parsing, so a broken manifest counts as seen and is reported as invalid, not as
    // missing.
    manifest_seen = true;
    try {
        // Strict: nothing but white space may follow the value.
        const auto document = nlohmann::json::parse(in);
        // Parsed completely before the loop, so a manifest refused here adds no targets.
        const auto cluster = manifest::parse_cluster(document);
        for (const auto& container : cluster.get_containers()) {
            const char* route = nullptr;
            switch (container.get_type()) {
            case manifest::Container_type::ap_app:
                route = container_route;
                break;
            case manifest::Container_type::partition:
            case manifest::Container_type::kernel_rfs:
                route = partition_image_route;
                break;
            case manifest::Container_type::ap_core:
                break;
            }
            // A type without a route and a route that was never set end alike: nothing is stored
            // and the image keeps its default directory.
            const auto found = route == nullptr ? routes.end() : routes.find(route);
            if (found != routes.end()) {
                member_targets[container.get_image()] = found->second;
            }
        }
    } catch (const nlohmann::json::parse_error& error) {
        ara::log::LogError() << "Package_distributor: invalid package manifest: " << error.what();
        // Only reset() sets the flag back, so a later good manifest does not hide this one.
        manifest_valid = false;
    } catch (const nlohmann::json::type_error& error) {
        ara::log::LogError() << "Package_distributor: invalid package manifest: " << error.what();
        manifest_valid = false;
    } catch (const std::invalid_argument& error) {
        ara::log::LogError() << "Package_distributor: invalid package manifest: " << error.what();
        manifest_valid = false;
    }
}

std::string Package_distributor::find_target(const std::string& name) const
{
    const auto found = member_targets.find(name);
    return found == member_targets.end() ? std::string{} : found->second;
}

void Package_distributor::reset()
{
    member_targets.clear();
    manifest_valid = true;
    manifest_seen = false;
}

bool is_cluster_manifest_name(const std::string& file_name)
{
    static constexpr std::string_view prefix = "cluster_";
    static constexpr std::string_view suffix = ".json";
    // The shortest match has 8 + 5 = 13 characters: "cluster_.json" passes, "Cluster_a.json" does
    // not.
    return file_name.size() >= prefix.size() + suffix.size() && file_name.starts_with(prefix) &&
           file_name.ends_with(suffix);
}

void File_ready_to_write_observer::update(const std::shared_ptr<Event_data>& data)
{
    auto* ready = dynamic_cast<File_ready_to_write*>(data.get());
    if (ready == nullptr) {
        return;
    }
    const std::string target = distributor->find_target(ready->file_name);
    if (!target.empty()) {
        // The event is changed in place, which is how the choice gets back to the publisher;
        // without a target its directory stays as it was.
        ready->target_directory = target;
    }
}

void File_available_observer::update(const std::shared_ptr<Event_data>& data)
{
    const auto* available = dynamic_cast<const File_available*>(data.get());
    if (available == nullptr || !is_cluster_manifest_name(fs::Path(available->path).get_filename())) {
        return;
    }
    // A file that cannot be opened reads as empty, which is not JSON, so it marks the manifest
    // invalid.
    std::ifstream in(available->path, std::ios::binary);
    distributor->process_manifest(in);
}

} // namespace ara::ucm::pkg
