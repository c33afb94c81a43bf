#pragma once

// The durable record of what is installed: one entry per committed cluster
// in "installation_database.json" (in the "committed" phase folder), read
// once at construction and rewritten whole after every change.
//
// Files in the folder:
// - "installation_database.json": the entries. It is always replaced
//   through a synced temporary file and a rename, so it is either the old
//   or the new document, never a torn one.
// - "installation_database.backup": a copy of the previous document, kept
//   only while a write is in progress. At start it replaces the database
//   file only when that one is missing or cannot be read; beside a readable
//   database file it is a left-over of a cut write and is dropped.
// - "installation_database.corrupt": a database file that could not be read
//   at start, set aside so that the next write does not silently replace
//   the installed record with an almost empty one.
//
// No lock of its own: the version manager serialises its readers and writers.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fs/path.h"
#include "manifest/cluster.h"

namespace ara::ucm {

class Installation_database {
public:
    // Creates the folder when the database file is absent, puts a needed
    // backup back, then loads. std::runtime_error when the folder of an
    // existing database file cannot be listed.
    explicit Installation_database(const std::string& directory);

    // Replaces, merges, removes (action remove) or adds the entry of that
    // name, registers it with the entries it depends on and rewrites the
    // file; std::runtime_error when the file cannot be written (the entry
    // list keeps the change).
    void update_cluster(const manifest::Cluster& cluster);
    // A copy of the first entry of that name, or the default Cluster.
    manifest::Cluster find_cluster(const std::string& name) const;
    const std::vector<manifest::Cluster>& get_entries() const { return entries; }

    // The entries of a database document in a folder; std::invalid_argument
    // ("Package: ..." or "Invalid manifest: ...") when it cannot be read or
    // has not the expected shape.
    static std::vector<manifest::Cluster> read_entries(const std::string& directory, const std::string& name);
    // The document as the file holds it (members in key order).
    static nlohmann::json to_json(const std::vector<manifest::Cluster>& clusters);

private:
    void restore_backup();
    void load();
    void set_corrupt_file_aside();
    void save(const nlohmann::json& document);
    void register_dependents(const std::string& name);
    std::size_t find_position(const std::string& name) const;

    fs::Path database_file;
    fs::Path backup_file;
    fs::Path corrupt_file;
    std::vector<manifest::Cluster> entries;
    // A database file that could not be read and is still in place: no
    // write may replace it before it has been set aside.
    bool corrupt_in_place = false;
};

// The entry that replaces `stored` after an update: the update's header and
// dependencies, the stored containers merged with the update's, then the
// update's containers the stored entry lacks.
manifest::Cluster merge_clusters(const manifest::Cluster& stored, const manifest::Cluster& update);
// The update's container with the stored file lists minus the update's
// removals, plus the update's new paths.
manifest::Container merge_containers(const manifest::Container& stored, const manifest::Container& update);

} // namespace ara::ucm
