/*
 * Keeps the list of installed clusters in memory and mirrors it to one JSON file. The constructor
 * first settles a leftover backup and then loads the file; update_cluster() merges a change into
 * the list, and save() writes the whole document anew. The flag corrupt_in_place links these
 * paths: while it is set, an unreadable file still holds the database name, and neither the backup
 * nor a new document may replace it. Dependents are not written to the file but derived again from
 * the dependencies after loading.
 */
#include "database/installation_database.h"

#include <algorithm>
#include <stdexcept>

#include "ara/log/logging.h"
#include "database/durable_file.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "manifest/manifest_reader.h"

namespace ara::ucm {

namespace {

using json = nlohmann::json;
using manifest::Cluster;
using manifest::Container;

constexpr const char* database_name = "installation_database.json";
constexpr const char* backup_name = "installation_database.backup";
constexpr const char* corrupt_name = "installation_database.corrupt";

json container_to_json(const Container& container)
{
    json object = json::object();
    object["action"] = manifest::to_string(container.get_action());
    // Stays null when the container has no file location types; the first lists[type] turns it
    // into an object.
    json lists = nullptr;
    for (const auto& type : container.get_file_location_types()) {
        // Set before the paths are added, so a type without paths is still written, as an empty
        // array.
        lists[type] = json::array();
        for (const auto& path : container.get_file_locations(type)) {
            lists[type].push_back(path);
        }
    }
    object["file_locations"] = std::move(lists);
    object["image"] = container.get_image();
    object["name"] = container.get_name();
    object["type"] = manifest::to_string(container.get_type());
    object["version"] = container.get_version().to_string();
    return object;
}

json cluster_to_json(const Cluster& cluster)
{
    json object = json::object();
    object["action"] = manifest::to_string(cluster.get_action());
    object["cluster_name"] = cluster.get_name();
    // The first push_back turns null into an array, so a cluster without containers is written
    // with null, not with an empty array. The dependencies below follow the same rule.
    json containers = nullptr;
    for (const auto& container : cluster.get_containers()) {
        containers.push_back(container_to_json(container));
    }
    object["containers"] = std::move(containers);
    json dependencies = nullptr;
    for (const auto& dependency : cluster.get_dependencies()) {
        json entry = json::object();
        entry["dependency_name"] = dependency.get_name();
        entry["dependency_operator"] = dependency.get_operator();
        entry["dependency_type"] = dependency.get_type();
        entry["dependency_version"] = dependency.get_version();
        dependencies.push_back(std::move(entry));
    }
    object["dependencies"] = std::move(dependencies);
    object["version"] = cluster.get_version().to_string();
    return object;
}

bool contains(const std::vector<std::string>& list, const std::string& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The result points into the given vector and holds only while that vector lives unchanged; null
// means that no container has the name.
const Container* find_container(const std::vector<Container>& containers, const std::string& name)
{
    const auto found = std::find_if(containers.begin(), containers.end(),
                                    [&](const Container& container) { return container.get_name() == name; });
    return found == containers.end() ? nullptr : &*found;
}

} // namespace

Installation_database::Installation_database(const std::string& directory)
    : database_file(directory, database_name), backup_file(directory, backup_name),
      corrupt_file(directory, corrupt_name)
{
    if (!fs::File(database_file).exists()) {
        try {
            fs::ensure_directory(directory, false);
        } catch (const std::runtime_error&) {
            // A folder that cannot be made shows up as the missing file below
            // and as the failure of the first write.
        }
    }
    // The order matters: a backup moved into place here is the file that load() then reads.
    restore_backup();
    load();
}

// A backup found at the start is left over from a save() that did not get to remove it. Whether
// the database file can be read decides: if so, the backup is dropped; if not, the backup takes
// over its name.
void Installation_database::restore_backup()
{
    const fs::File backup(backup_file);
    if (!backup.exists()) {
        return;
    }
    const fs::File database(database_file);
    bool readable = false;
    if (database.exists()) {
        try {
            // The entries are thrown away, as this call only tests the file; load() reads it
            // again. Any exception counts as unreadable here.
            read_entries(database_file.get_parent(), database_file.get_filename());
            readable = true;
        } catch (const std::exception&) {}
    }
    if (readable) {
        // Every write replaces the database file in one rename, so a
        // readable one is complete and newer than the backup.
        try {
            backup.remove();
            ara::log::LogInfo() << "Installation_database: the backup of an unfinished write was dropped, "
                                << database_file.to_string() << " is complete";
        } catch (const std::runtime_error& error) {
            ara::log::LogError() << "Installation_database: " << error.what();
        }
        return;
    }
    try {
        // What the backup replaces is kept, in case the backup is no better.
        corrupt_in_place = database.exists() && !(database.is_regular_file() && database.size() == 0);
        set_corrupt_file_aside();
        // Still set when the unreadable file could not be moved. The backup then stays under its
        // own name instead of overwriting that file.
        if (!corrupt_in_place) {
            fs::File moved(backup_file);
            if (moved.move_to(database_file.to_string())) {
                ara::log::LogWarn() << "The database file has been restored from the backup file";
                return;
            }
        }
    } catch (const std::runtime_error& error) {
        ara::log::LogError() << "Installation_database: " << error.what();
    }
    ara::log::LogError()
        << "Database error: Unable to restore the original version database from the existing backup file";
}

// Fills entries from the database file. A missing or unreadable file leaves the list empty and the
// object usable; an exception other than std::invalid_argument leaves the constructor.
void Installation_database::load()
{
    const fs::File database(database_file);
    if (!database.exists()) {
        ara::log::LogWarn() << "The version database file is missing";
        return;
    }
    try {
        entries = read_entries(database_file.get_parent(), database_file.get_filename());
    } catch (const std::invalid_argument& error) {
        ara::log::LogError() << "The version database file is empty or corrupted: " << error.what();
        entries.clear();
        // An empty file holds nothing to lose; anything else is kept.
        corrupt_in_place = !(database.is_regular_file() && database.size() == 0);
        set_corrupt_file_aside();
        return;
    }
    // Needs the complete list, since a dependency may name a cluster that stands further down. The
    // loop runs over a copy because register_dependents() changes elements of entries.
    for (const auto& entry : std::vector<Cluster>(entries)) {
        if (!entry.get_dependencies().empty()) {
            register_dependents(entry.get_name());
        }
    }
}

// Renames the unreadable file and clears the flag only when that worked, so after a failure the
// next save() tries again. With the flag clear it does nothing, which lets callers call it
// unconditionally.
void Installation_database::set_corrupt_file_aside()
{
    if (!corrupt_in_place) {
        return;
    }
    const std::string target = corrupt_file.to_string();
    fs::File file(database_file);
    bool moved = false;
    try {
        // The move can fail by returning false or by throwing; both leave moved false and end in
        // the branch below.
        moved = file.move_to(target);
    } catch (const std::runtime_error& error) {
        ara::log::LogError() << "Installation_database: " << error.what();
    }
    if (!moved) {
        ara::log::LogError() << "Installation_database: cannot set the unreadable database file "
                             << database_file.to_string() << " aside; it stays in place and is not overwritten";
        return;
    }
    corrupt_in_place = false;
    ara::log::LogError() << "Installation_database: the unreadable database file has been kept as " << target;
}

// Reads all or nothing: one bad item discards the whole list. Format errors are turned into
// std::invalid_argument, the type that load() treats as a corrupt file. It uses no member data, so
// restore_backup() can call it before anything is loaded.
std::vector<Cluster> Installation_database::read_entries(const std::string& directory, const std::string& name)
{
    const fs::Directory folder(directory);
    const json document = manifest::read_document(folder, name);
    std::vector<Cluster> clusters;
    try {
        // A missing key or a document that is not an object makes at() throw a json::exception.
        // Iterating null yields no items, so the null that to_json() writes for an empty list
        // reads back as no clusters.
        for (const auto& item : document.at("clusters")) {
            clusters.push_back(manifest::parse_cluster(item));
        }
    } catch (const json::exception& error) {
        throw std::invalid_argument(std::string("Package: invalid manifest file: ") + error.what());
    } catch (const std::out_of_range& error) {
        // An action word the reader does not know: the file is as unusable
        // as one that does not parse, and load() sets it aside the same way.
        throw std::invalid_argument(std::string("Package: invalid manifest file: ") + error.what());
    }
    return clusters;
}

// Puts each cluster into an object of its own under the key "cluster"; read_entries() hands that
// whole wrapper to parse_cluster(). The output must stay readable by it, or the next start would
// set the file aside as corrupt.
json Installation_database::to_json(const std::vector<Cluster>& clusters)
{
    json list = nullptr;
    for (const auto& cluster : clusters) {
        json wrapper = json::object();
        wrapper["cluster"] = cluster_to_json(cluster);
        list.push_back(std::move(wrapper));
    }
    json document = json::object();
    document["clusters"] = std::move(list);
    return document;
}

// Works in a fixed order: set an unreadable file aside, copy the old document to the backup,
// replace the database file, drop the backup. A stop after the copy leaves the backup behind, and
// restore_backup() settles it at the next start.
void Installation_database::save(const json& document)
{
    // A text the library cannot write fails here, before any file changes.
    const std::string text = document.dump(4);

    set_corrupt_file_aside();
    // The unreadable file could not be moved, so the write is refused rather than destroying it.
    if (corrupt_in_place) {
        throw std::runtime_error("Database error: writing to database failed.");
    }
    const fs::File database(database_file);
    // A missing or empty file has nothing worth backing up. If the copy fails, the save ends while
    // the database file is still unchanged.
    if (database.exists() && database.size() != 0 && !database.copy_to(backup_file.to_string())) {
        throw std::runtime_error("Database error: Unable to make database backup copy.");
    }
    try {
        database::replace_file_durably(database_file.to_string(), text);
    } catch (const std::runtime_error& error) {
        // The database file still holds the previous document in full.
        ara::log::LogError() << "Installation_database: " << error.what();
        try {
            fs::File(backup_file).remove_if_exists();
        } catch (const std::runtime_error&) {
            // Beside a complete database file the next start drops it.
        }
        throw std::runtime_error("Database error: writing to database failed.");
    }
    fs::File(backup_file).remove_if_exists();
}

// Gives the index of the first entry with the name, or entries.size() when there is none. With
// entries A, B, C the name B gives 1 and an unknown name gives 3, so callers must compare with the
// size before indexing.
std::size_t Installation_database::find_position(const std::string& name) const
{
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const Cluster& entry) { return entry.get_name() == name; });
    return static_cast<std::size_t>(found - entries.begin());
}

// Enters the named cluster as a dependent at each listed cluster it depends on. If A in version
// 1.2.0 depends on B, B gets a dependent A with version 1.2.0 and the operator and type of A's
// dependency.
void Installation_database::register_dependents(const std::string& name)
{
    const auto position = find_position(name);
    if (position == entries.size()) {
        return;
    }
    // A copy, because a cluster that names itself as a dependency would otherwise be changed while
    // its own dependencies are being walked.
    const Cluster declaring = entries[position];
    for (const auto& dependency : declaring.get_dependencies()) {
        const auto target = find_position(dependency.get_name());
        // A dependency on a cluster that is not in the list is passed over.
        if (target != entries.size()) {
            entries[target].add_dependent(manifest::Dependency(declaring.get_name(),
                                                               declaring.get_version().to_string(),
                                                               dependency.get_operator(), dependency.get_type()));
        }
    }
}

// Applies one change to the list and writes the result. A known cluster is taken out and, unless
// the action is remove, its merged form is added at the end: updating B in A, B, C gives A, C, B.
void Installation_database::update_cluster(const Cluster& cluster)
{
    const auto position = find_position(cluster.get_name());
    if (position != entries.size()) {
        // Copied before the erase, which destroys the element the merge still needs.
        const Cluster stored = entries[position];
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(position));
        if (cluster.get_action() != manifest::Cluster_action::remove) {
            entries.push_back(merge_clusters(stored, cluster));
        }
    } else {
        entries.push_back(cluster);
    }
    // Must follow the push_back, as register_dependents() looks the cluster up by name; a name no
    // longer in the list registers nothing.
    if (!cluster.get_dependencies().empty()) {
        register_dependents(cluster.get_name());
    }
    save(to_json(entries));
}

// Returns a copy, so changing it does not touch the list. An unknown name gives a
// default-constructed Cluster, not an exception.
Cluster Installation_database::find_cluster(const std::string& name) const
{
    const auto position = find_position(name);
    return position == entries.size() ? Cluster{} : entries[position];
}

// Combines the recorded containers with those of the update, which may name only the changed ones.
// With a, b, c stored and an update that removes b, changes c and adds d, the result is a, the
// merged c, and d. Address, version, action and dependencies come from the update alone.
Cluster merge_clusters(const Cluster& stored, const Cluster& update)
{
    std::vector<Container> containers;
    for (const auto& old : stored.get_containers()) {
        const Container* changed = find_container(update.get_containers(), old.get_name());
        // A container the update does not mention is kept as it was.
        if (changed == nullptr) {
            containers.push_back(old);
        } else if (changed->get_action() != manifest::Container_action::remove) {
            containers.push_back(merge_containers(old, *changed));
        }
    }
    // A container the installer has just added is installed like any other,
    // so the record must name it too.
    for (const auto& added : update.get_containers()) {
        // The second check skips containers already handled in the loop above; the third keeps
        // only the first when the update lists a new name twice.
        if (added.get_action() != manifest::Container_action::remove &&
            find_container(stored.get_containers(), added.get_name()) == nullptr &&
            find_container(containers, added.get_name()) == nullptr) {
            containers.push_back(added);
        }
    }
    return Cluster(update.get_address(), update.get_name(), update.get_action(), update.get_version().to_string(),
                   std::move(containers), update.get_dependencies());
}

// Takes name, version, action, type, image and config from the update, but builds the file lists
// from both sides. Removals are applied before additions: stored paths x and y, with y removed and
// x and z listed, give x and z.
Container merge_containers(const Container& stored, const Container& update)
{
    Container merged(update.get_name(), update.get_version().to_string(), update.get_action(), update.get_type());
    merged.set_image(update.get_image());
    merged.set_config(update.get_config());
    const auto removal_types = update.get_remove_file_types();
    for (const auto& type : stored.get_file_location_types()) {
        auto paths = stored.get_file_locations(type);
        if (contains(removal_types, type)) {
            for (const auto& removed : update.get_remove_files(type)) {
                // Each listed removal takes out at most one matching path; a path that is not
                // recorded is ignored.
                const auto found = std::find(paths.begin(), paths.end(), removed);
                if (found != paths.end()) {
                    paths.erase(found);
                }
            }
        }
        // Set for every stored type, so types the update does not mention keep their paths.
        merged.set_file_locations(type, std::move(paths));
    }
    const auto merged_types = merged.get_file_location_types();
    for (const auto& type : update.get_file_location_types()) {
        // A type the stored container did not have is taken over whole, as there is nothing to
        // merge it with.
        if (!contains(merged_types, type)) {
            merged.set_file_locations(type, update.get_file_locations(type));
            continue;
        }
        auto paths = merged.get_file_locations(type);
        for (const auto& path : update.get_file_locations(type)) {
            // Keeps a path that is already recorded from appearing twice. A path that was both
            // removed and listed again comes back here, at the end of the list.
            if (!contains(paths, path)) {
                paths.push_back(path);
            }
        }
        merged.set_file_locations(type, std::move(paths));
    }
    return merged;
}

} // namespace ara::ucm
