#pragma once

// The persistent bookkeeping of update sessions: a session's phase is the
// phase directory that holds its files, recomputed from storage on every
// query. Beside that, in memory: progress per session and the clusters
// installed but not yet recorded.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/installer_configuration.h"
#include "database/installation_database.h"
#include "fs/path.h"
#include "manifest/cluster.h"

namespace ara::ucm {

// Accepts every name.
struct Empty_filter {
    bool operator()(const std::string&) const { return true; }
};

// Accepts "cluster_" + name + ".json".
struct Cluster_manifest_filter {
    bool operator()(const std::string& name) const;
};

namespace version {

enum class Installation_phase : std::uint8_t {
    none = 0,
    transferring = 1,
    transferred = 2,
    installing = 3,
    installed = 4,
    rolledback = 5,
    committed = 6,
};

const char* phase_name(Installation_phase phase);
// The session id a folder or file name stands for ("1" ... "4294967295"),
// 0 for any other name.
std::uint32_t session_id_of(const std::string& name);

class Version_manager {
public:
    explicit Version_manager(std::shared_ptr<Installer_configuration> configuration);
    virtual ~Version_manager() = default;

    void initialize();

    fs::Path get_phase_path(std::uint32_t id, Installation_phase phase, bool with_session) const;
    void set_installation_phase(std::uint32_t id, Installation_phase target);
    Installation_phase get_phase(std::uint32_t id) const;
    Installation_phase get_session_phase(std::uint32_t id) const;
    bool is_session_committed(std::uint32_t id) const;
    bool has_phase_content(std::uint32_t id, Installation_phase phase, const std::string& directory) const;
    Installation_phase get_installation_state() const;
    // The session of the installation that is pending or committed and not
    // yet closed (its folder under "installed"), 0 when there is none.
    std::uint32_t get_pending_session() const;
    void clear_phase(std::uint32_t id, Installation_phase phase, bool with_session);

    std::uint8_t get_progress(std::uint32_t id) const;
    void set_progress(std::uint32_t id, std::uint8_t value);
    // A closed session's progress goes with it (read as 255 again).
    void clear_progress(std::uint32_t id);

    void add_pending_cluster(const manifest::Cluster& cluster) { pending_clusters.push_back(cluster); }
    void clear_pending_clusters() { pending_clusters.clear(); }
    void store_pending_clusters();
    const std::vector<manifest::Cluster>& get_pending_clusters() const { return pending_clusters; }
    manifest::Cluster get_installed_cluster(const std::string& name) const;
    std::vector<manifest::Cluster> get_installed_clusters() const;
    std::string get_public_key_path() const;

private:
    // Removes what sessions without a phase left in a folder of entries
    // named by session id.
    void remove_orphans(const fs::Path& folder) const;

    std::shared_ptr<Installer_configuration> configuration;
    Installation_database database;
    std::map<std::uint32_t, std::uint8_t> progress;
    std::vector<manifest::Cluster> pending_clusters;
    mutable std::mutex mutex;
    // The database is read by the service's readers while a commit writes
    // it on another thread.
    mutable std::mutex database_mutex;
};

} // namespace version
} // namespace ara::ucm
