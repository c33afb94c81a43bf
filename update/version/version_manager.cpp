/*
 * Keeps the state of an update session in the file system: the stage folder that holds a session's
 * files is its phase, and a phase change moves the files on to the next one. Readers derive the
 * phase from which folders exist and what they contain. Committed manifests of all sessions share
 * one folder, so a commit shows as an emptied installed folder beside a filled committed one. At
 * start, initialize collects the installed manifests as pending clusters and clears leftovers;
 * store_pending_clusters hands those clusters to the database. Progress and database access have a
 * mutex each, while the folder operations take neither.
 */
#include "version/version_manager.h"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "ara/log/logging.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "manifest/manifest_reader.h"
#include "service/usage_reporting.h"

namespace ara::ucm {

// The match is case-sensitive and needs nothing between prefix and suffix: cluster_.json, with its
// 13 characters, passes, while cluster_a.json.bak does not.
bool Cluster_manifest_filter::operator()(const std::string& name) const
{
    static const std::string prefix = "cluster_";
    static const std::string suffix = ".json";
    return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

namespace version {

namespace {

using P = Installation_phase;

bool is_directory(const std::string& path)
{
    return fs::File(path).is_directory();
}

// A folder moves with everything in it: its files one by one, so that a
// move across devices works the same as one within a device. What cannot
// move stays behind, and removing its folder then fails with the file
// layer's error rather than losing it.
void move_entry(fs::File entry, const std::string& target)
{
    if (!entry.is_directory()) {
        entry.move_to(target);
        return;
    }
    // The target folder has to exist before the recursive calls below move entries into it.
    const fs::File target_directory(target);
    target_directory.create_directory();
    const std::string source = entry.get_path();
    const fs::Directory listing(source);
    for (const auto& name : listing.get_entries()) {
        move_entry(fs::File(source, name), fs::Path(target, name).to_string());
    }
    entry.remove();
}

} // namespace

const char* phase_name(Installation_phase phase)
{
    // The enumerator's number is the index, so the order here must follow the enum. A number of 7
    // or more gives the empty string.
    static constexpr std::array<const char*, 7> names = {"",          "transferring", "transferred", "installing",
                                                         "installed", "rolledback",   "committed"};
    const auto index = static_cast<std::size_t>(phase);
    return index < names.size() ? names[index] : "";
}

// The database path is read through the member because config has been moved from by then. This
// needs configuration to be declared before database in the class.
Version_manager::Version_manager(std::shared_ptr<Installer_configuration> config)
    : configuration(std::move(config)), database(configuration->get_stage_path("committed").to_string())
{}

// Without with_session the id is ignored and the result is the folder shared by the phase's
// sessions.
fs::Path Version_manager::get_phase_path(std::uint32_t id, Installation_phase phase, bool with_session) const
{
    fs::Path path = configuration->get_stage_path(phase_name(phase));
    if (with_session) {
        path /= std::to_string(id);
    }
    return path;
}

void Version_manager::set_installation_phase(std::uint32_t id, Installation_phase target)
{
    // A source of none means nothing moves: transferring has no earlier phase to take files from,
    // so for it only the report at the end runs.
    P source = P::none;
    bool manifests_only = false;
    bool keep_source = false;
    switch (target) {
    case P::transferred:
        source = P::transferring;
        break;
    case P::installing:
        source = P::transferred;
        break;
    case P::installed:
        source = P::installing;
        manifests_only = true;
        break;
    case P::rolledback:
        source = P::installed;
        break;
    case P::committed:
        source = P::installed;
        manifests_only = true;
        // The emptied session folder must outlive the commit, since is_session_committed
        // recognises a committed session by it.
        keep_source = true;
        break;
    default:
        break;
    }
    if (source != P::none) {
        // The committed folder has no level per session: manifests of session 42 leave its own
        // installed folder and land directly in the shared one.
        const std::string target_directory = target == P::committed ? get_phase_path(id, target, false).to_string()
                                                                      : get_phase_path(id, target, true).to_string();
        const std::string source_directory = get_phase_path(id, source, true).to_string();
        fs::ensure_directory(target_directory, false);
        const fs::Directory directory(source_directory);
        for (const auto& name : directory.get_entries()) {
            fs::File entry(source_directory, name);
            if (!manifests_only) {
                move_entry(entry, fs::Path(target_directory, name).to_string());
            } else if (Cluster_manifest_filter{}(name)) {
                // Only a file is a manifest: a folder of that name stays.
                entry.move_to(fs::Path(target_directory, name).to_string());
            } else if (entry.is_directory()) {
                entry.remove_all();
            } else {
                entry.remove_if_exists();
            }
        }
        if (!keep_source) {
            fs::File(source_directory).remove();
        }
    }
    // The files have moved whatever the report does: its failure is logged,
    // never undone.
    try {
        // With a Per_reporting behind it, this call can wait ten seconds for an answer and then
        // throws. False stands for no reporter, no service found or a report that was not
        // recorded.
        const bool reported = Io_stats::get_instance().send_report();
        ara::log::LogVerbose() << "Version_manager::set_installation_phase: Io_stats::send_report: result: "
                               << (reported ? "true" : "false");
    } catch (const std::exception& error) {
        ara::log::LogError() << "Version_manager::set_installation_phase: Io_stats::send_report failed: "
                             << error.what();
    }
}

// An empty directory_text selects the session's own folder for the phase. With a path given, id
// plays no part, so callers that walk the folders themselves pass 0. The transfer phases count as
// soon as the folder exists, even empty; the later ones need at least one entry with a manifest's
// name.
bool Version_manager::has_phase_content(std::uint32_t id, Installation_phase phase,
                                        const std::string& directory_text) const
{
    const std::string directory =
        directory_text.empty() ? get_phase_path(id, phase, true).to_string() : directory_text;
    if (!is_directory(directory)) {
        return false;
    }
    const fs::Directory listing(directory);
    switch (phase) {
    case P::transferring:
    case P::transferred:
        return true;
    case P::installing:
    case P::installed:
    case P::rolledback: {
        const auto& entries = listing.get_entries();
        return std::any_of(entries.begin(), entries.end(), Cluster_manifest_filter{});
    }
    // A committed phase is never reported from here, so get_session_phase gives none for a
    // committed session and get_phase has to ask is_session_committed as well.
    default:
        return false;
    }
}

Installation_phase Version_manager::get_session_phase(std::uint32_t id) const
{
    static const std::map<std::string, P> phases = {
        {"transferring", P::transferring}, {"transferred", P::transferred}, {"installing", P::installing},
        {"installed", P::installed},       {"rolledback", P::rolledback},   {"committed", P::committed}};
    int found = 0;
    P last = P::none;
    for (const auto& [name, directory] : configuration->get_stage_paths()) {
        const auto known = phases.find(name);
        // A configured stage whose name is not in the table becomes none, which never has content,
        // and so is passed over.
        const P phase = known == phases.end() ? P::none : known->second;
        if (has_phase_content(id, phase, (fs::Path(directory) / std::to_string(id)).to_string())) {
            ++found;
            last = phase;
        }
    }
    // Two filled stages leave the phase undecided, so this throws rather than picks one. A move in
    // progress can look the same: with the first manifest already under installing, the
    // transferred folder still exists until its last entry has gone.
    if (found >= 2) {
        throw std::runtime_error(
            "Version_manager::get_session_phase: Persistent storage in conflicted state for session with ID: " +
            std::to_string(id));
    }
    return last;
}

// The shared folder does not tell whose manifests it holds, so the session's own installed folder
// must also exist and be empty. A single leftover file of any name there makes the answer false.
bool Version_manager::is_session_committed(std::uint32_t id) const
{
    const std::string installed = get_phase_path(id, P::installed, true).to_string();
    const std::string committed = get_phase_path(id, P::committed, false).to_string();
    if (!is_directory(installed) || !is_directory(committed)) {
        return false;
    }
    return fs::Directory(installed).get_entries().empty() && !fs::Directory(committed).get_entries().empty();
}

Installation_phase Version_manager::get_phase(std::uint32_t id) const
{
    // The exception for a session in conflicting phases passes through to the caller, which
    // remove_orphans relies on.
    const P phase = get_session_phase(id);
    if (phase != P::none) {
        return phase;
    }
    return is_session_committed(id) ? P::committed : P::none;
}

// Answers for the sessions together: one installed folder with a manifest decides for installed,
// and only when no folder has one is the state committed. An emptied folder 41 beside a filled 42
// thus gives installed. No session folder at all gives none.
Installation_phase Version_manager::get_installation_state() const
{
    const std::string installed = get_phase_path(0, P::installed, false).to_string();
    if (!is_directory(installed)) {
        return P::none;
    }
    const fs::Directory listing(installed);
    if (!listing.has_subdirectories()) {
        return P::none;
    }
    for (const auto& sub : listing.get_subdirectories()) {
        if (has_phase_content(0, P::installed, fs::Path(installed, sub).to_string())) {
            return P::installed;
        }
    }
    return P::committed;
}

// Accepts just the form std::to_string writes for an id from 1 to 4294967295 and returns 0 for the
// rest, so 0 can serve as "not a session". The name 007 is refused for its leading zero, which
// keeps two names from meaning one id.
std::uint32_t session_id_of(const std::string& name)
{
    if (name.empty() || name.size() > 10 || name[0] == '0' ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    // Ten digits at most always fit the wider type, so stoull cannot overflow. The name 4294967296
    // parses and is then turned down by the range check.
    const unsigned long long id = std::stoull(name);
    return id > 0xFFFFFFFFULL ? 0 : static_cast<std::uint32_t>(id);
}

std::uint32_t Version_manager::get_pending_session() const
{
    const std::string installed = get_phase_path(0, P::installed, false).to_string();
    if (!is_directory(installed)) {
        return 0;
    }
    const fs::Directory listing(installed);
    std::uint32_t found = 0;
    for (const auto& sub : listing.get_subdirectories()) {
        const std::uint32_t id = session_id_of(sub);
        if (id == 0) {
            continue;
        }
        // A session with manifests there is the pending one; an empty
        // folder is that of a committed session.
        if (found == 0 || has_phase_content(0, P::installed, fs::Path(installed, sub).to_string())) {
            found = id;
        }
    }
    return found;
}

void Version_manager::clear_phase(std::uint32_t id, Installation_phase phase, bool with_session)
{
    // The range test relies on the enum keeping transferring to rolledback in a row. Without
    // with_session the whole stage folder goes, with the content of every session in it.
    if (phase >= P::transferring && phase <= P::rolledback) {
        const fs::File directory(get_phase_path(id, phase, with_session));
        if (directory.is_directory()) {
            directory.remove_all();
        }
        return;
    }
    if (phase == P::committed) {
        const std::string committed = get_phase_path(id, P::committed, false).to_string();
        if (!is_directory(committed)) {
            return;
        }
        const fs::Directory listing(committed);
        for (const auto& name : listing.get_entries()) {
            // Only manifests are deleted here; the folder and other entries stay. Neither id nor
            // with_session matters, so this clears the manifests of all committed sessions.
            if (Cluster_manifest_filter{}(name)) {
                fs::File(committed, name).remove_if_exists();
            }
        }
    }
}

void Version_manager::initialize()
{
    const std::string installed = get_phase_path(0, P::installed, false).to_string();
    if (fs::File(installed).exists()) {
        const fs::Directory sessions(installed);
        for (const auto& session : sessions.get_entries()) {
            const fs::Directory directory(fs::Path(installed, session).to_string());
            std::vector<manifest::Cluster> clusters;
            try {
                for (const auto& name : directory.get_entries()) {
                    if (!Cluster_manifest_filter{}(name)) {
                        continue;
                    }
                    clusters.push_back(manifest::parse_cluster(manifest::read_document(directory, name)));
                }
            } catch (const std::logic_error& error) {
                // An unknown action word comes as out_of_range: a bad stored
                // manifest is logged, never the end of the daemon's start.
                ara::log::LogError() << "Version_manager::initialize: invalid manifest file: " << error.what();
                break;
            }
            // Lower versions come first, so when a session holds one cluster in versions 1 and 2,
            // store_pending_clusters passes version 2 to the database last. Equal versions keep
            // their listing order. The sort covers one session at a time, not the joined list.
            std::stable_sort(clusters.begin(), clusters.end(),
                             [](const auto& left, const auto& right) { return left.get_version() < right.get_version(); });
            pending_clusters.insert(pending_clusters.end(), clusters.begin(), clusters.end());
        }
    }
    // These two must run before remove_orphans. A session that was interrupted while transferring
    // or installing then has no phase left, so its containers, images and logs are recognised as
    // orphans in the same start.
    clear_phase(0, P::transferring, false);
    clear_phase(0, P::installing, false);
    remove_orphans(configuration->get_container_base_path());
    remove_orphans(configuration->get_partition_image_path());
    remove_orphans(configuration->get_log_path());
}

void Version_manager::remove_orphans(const fs::Path& folder) const
{
    if (!fs::File(folder).is_directory()) {
        return;
    }
    const fs::Directory listing(folder.to_string());
    for (const auto& name : listing.get_entries()) {
        const auto id = session_id_of(name);
        if (id == 0) {
            continue;
        }
        const fs::File entry(folder / name);
        if (entry.is_symlink()) {
            continue;
        }
        try {
            // Removal needs a clear answer of none. For a session in conflicting phases get_phase
            // throws, and the handler below keeps the entry and goes on with the next one.
            if (get_phase(id) != P::none) {
                continue;
            }
            // The A/B folders of the container pair may have a number
            // for a name too.
            if (entry.get_path() == configuration->get_container_location(false).to_string() ||
                entry.get_path() == configuration->get_container_location(true).to_string()) {
                continue;
            }
        } catch (const std::exception& error) {
            ara::log::LogError() << "Version_manager::initialize: " << name << " in " << folder.to_string()
                                 << " is kept: " << error.what();
            continue;
        }
        ara::log::LogInfo() << "Version_manager::initialize: removing " << entry.get_path()
                            << ", left by a session that has ended";
        if (entry.is_directory()) {
            entry.remove_all();
        } else {
            entry.remove_if_exists();
        }
    }
}

std::uint8_t Version_manager::get_progress(std::uint32_t id) const
{
    const std::lock_guard guard(mutex);
    const auto found = progress.find(id);
    // 255 marks an id without an entry; a stored 255 cannot be told apart from it.
    return found == progress.end() ? 255 : found->second;
}

void Version_manager::set_progress(std::uint32_t id, std::uint8_t value)
{
    const std::lock_guard guard(mutex);
    progress[id] = value;
}

void Version_manager::clear_progress(std::uint32_t id)
{
    const std::lock_guard guard(mutex);
    // From here on get_progress gives 255 for the id again; an id without an entry is no error.
    progress.erase(id);
}

void Version_manager::store_pending_clusters()
{
    // One step for readers: between the clusters of a commit, and within
    // one cluster's replacement, the list is never seen half done.
    const std::lock_guard guard(database_mutex);
    // The pending list is not emptied, so a second call passes the same clusters again.
    for (const auto& cluster : pending_clusters) {
        database.update_cluster(cluster);
    }
}

manifest::Cluster Version_manager::get_installed_cluster(const std::string& name) const
{
    const std::lock_guard guard(database_mutex);
    return database.find_cluster(name);
}

std::vector<manifest::Cluster> Version_manager::get_installed_clusters() const
{
    const std::lock_guard guard(database_mutex);
    // The returned vector is built before the guard releases the lock, so a reader gets the list
    // from before or after a commit, not a mixture.
    return database.get_entries();
}

std::string Version_manager::get_public_key_path() const
{
    return configuration->get_public_key_path();
}

} // namespace version
} // namespace ara::ucm
