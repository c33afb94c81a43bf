/*
 * Takes the daemon from its command line to its exit code. run_daemon() loads the configuration,
 * checks before anything listens that the statistics can be written at the end, then builds the
 * Persistd, reads the previous statistics and the limits, and blocks in its loop. The statistics
 * that the loop returns go to write_statistics_file(), which uses the same options as the early
 * check. Expected refusals have exit codes of their own; a std::exception that gets as far as
 * run_daemon() is logged and becomes exit_software.
 */
#include "run_daemon.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/log/logger.h"
#include "configuration_helper/durable_write.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/json_depth.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/server_configuration_manager.h"
#include "limits_files.h"
#include "oz/plk/startup/startup.h"
#include "persistd.h"
#include "stop_signal_guard.h"

namespace persistency {

namespace {

using configuration_helper::ServerConfigurationManager;

constexpr const char* default_configuration_path = "/etc/adaptive/ara_PM.json";

const char* text_of(bool value) { return value ? "true" : "false"; }

// Optional "client_uids" of the daemon configuration: application id -> the
// user id its clients must run as.
Client_users read_client_users(const std::string& path)
{
    // An absent file or key leaves the map empty, which ties no application to a user.
    Client_users users;
    if (!configuration_helper::file_exists(path)) {
        return users;
    }
    std::ifstream stream(path);
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    // As the configuration's own reader: a text nested deeper than any of
    // ours is refused before anything recurses through it.
    if (configuration_helper::json_nests_deeper_than(text, configuration_helper::deepest_file_json)) {
        throw std::runtime_error("not a valid JSON file: " + path);
    }
    const auto configuration = nlohmann::json::parse(text);
    if (configuration.is_object() && configuration.contains("client_uids")) {
        for (const auto& [application, uid] : configuration.at("client_uids").items()) {
            // An entry "nav": 1001 lets only user 1001 connect as nav. A value given as text,
            // "1001" in quotes, throws and ends the start instead of being skipped.
            users.emplace(application, uid.get<uid_t>());
        }
    }
    return users;
}

// Collects every gap instead of stopping at the first, so that one start shows them all. The
// secondary directory is not demanded: left empty, it merely turns the secondary databases off.
std::vector<std::string> missing_settings(const ServerConfigurationManager& configuration)
{
    std::vector<std::string> messages;
    if (configuration.database_base_dir.empty()) {
        messages.emplace_back("no database directory given in configuration");
    }
    if (configuration.socket_path.empty()) {
        messages.emplace_back("no unix domain socket given in configuration");
    }
    if (configuration.stats_file.empty()) {
        messages.emplace_back("no statistics file path given in configuration");
    }
    if (configuration.limits_folder.empty()) {
        messages.emplace_back("no limits directory given in configuration");
    }
    return messages;
}

// A present file is judged by itself, an absent one by the folder it would be created in. That
// says nothing yet about replacing the file, which replacement_problem() is asked about
// afterwards.
bool statistics_writable(const ServerConfigurationManager& configuration, const std::string& directory)
{
    const std::string& file = configuration.stats_file;
    if (configuration_helper::file_exists(file)) {
        return configuration_helper::is_writable(file);
    }
    return configuration_helper::is_writable(directory);
}

// How the statistics file is written at the end; the check at the start asks
// the durable write about these very options.
configuration_helper::Durable_write_options statistics_write_options(const ServerConfigurationManager& configuration)
{
    configuration_helper::Durable_write_options options;
    // Beside the target, so that the rename stays within one folder: /var/s.json is first written
    // as /var/s.json~.
    options.temporary = configuration.stats_file + "~";
    options.keep_previous_as = configuration.old_stats_file;
    if (configuration.enable_stats_journaling) {
        options.before_sync = [](const std::string& temporary) {
            configuration_helper::set_journaling_mode_to_file(temporary);
        };
    }
    return options;
}

// The messages and the outcome of each failed step of writing the statistics
// file: a file that cannot be created or written is an I/O error of the
// daemon (none at all in read-only mode); failed syncs and renames raise.
int statistics_not_written(const configuration_helper::Durable_write_error& error,
                           const ServerConfigurationManager& configuration)
{
    auto& logger = configuration_helper::get_logger();
    using Step = configuration_helper::Durable_write_step;
    // No default, so that a compiler can warn when a step is added. What is thrown here also
    // leaves write_statistics_file() and ends in the outer handler of run_daemon(), as
    // exit_software.
    switch (error.step()) {
    case Step::sync_file:
    case Step::sync_directory: {
        const std::string synced = error.step() == Step::sync_file
            ? error.path()
            : configuration_helper::get_containing_directory(configuration.stats_file);
        logger.LogError() << "fdatasync(" << synced << ") failed! " << std::strerror(error.code().value());
        throw std::system_error(error.code(), "fdatasync()");
    }
    case Step::keep_previous:
    case Step::rename:
        logger.LogError() << "Statistics file renaming failed! " << std::strerror(error.code().value());
        throw std::system_error(error.code(), "rename()");
    case Step::create:
    case Step::write:
    case Step::name:
    case Step::close:
        break;
    }
    // Reached for create, write, name and close. Read-only mode turns these four into success; the
    // sync and rename cases above raise even then.
    if (configuration.read_only_state) {
        logger.LogInfo() << "Statistics not updated in read-only file system mode.";
        return exit_ok;
    }
    logger.LogFatal() << "Statistics file creation failed! Unable to write to statistics file";
    return exit_io_error;
}

} // namespace

void print_configuration(const ServerConfigurationManager& c)
{
    configuration_helper::get_logger().LogInfo()
        << "starting daemon with configuration:"
        << "instance id=" << c.instance_id << ", read only state=" << text_of(c.read_only_state)
        << ", flash protection=" << text_of(c.flash_protection) << ", stats file=" << c.stats_file
        << ", enable sqlite without rowid" << text_of(c.enable_sqlite_without_rowid)
        << ", enable stats journaling=" << text_of(c.enable_stats_journaling) << ", enable sqlite iocap safe append"
        << text_of(c.enable_sqlite_iocap_safe_append) << ", socket path=" << c.socket_path
        << ", limits folder=" << c.limits_folder << ", database folder=" << c.database_base_dir
        << ", secondary database folder=" << c.secondary_db_dir
        << ", secondary database app config=" << c.secondary_db_apps_text;
}

int write_statistics_file(const nlohmann::json& statistics, const ServerConfigurationManager& configuration)
{
    try {
        // dump() has finished before the file is touched, so a text that cannot be serialised,
        // such as invalid UTF-8, raises with the old file still in place. That error is not a
        // Durable_write_error and passes on to the caller.
        configuration_helper::write_file_durably(configuration.stats_file, statistics.dump(),
                                                 statistics_write_options(configuration));
    } catch (const configuration_helper::Durable_write_error& error) {
        return statistics_not_written(error, configuration);
    }
    return exit_ok;
}

int run_daemon(int argc, char** argv)
{
    auto& logger = configuration_helper::get_logger();
    try {
        std::string configuration_path = default_configuration_path;
        // The option counts only as the first argument, with a path after it. The path is kept
        // because read_client_users() reads the file itself, for a key of its own.
        if (argc >= 3 && std::string(argv[1]) == "--config") {
            configuration_path = argv[2];
            ServerConfigurationManager::create_instance(configuration_path);
        }
        const auto& configuration = ServerConfigurationManager::get_instance();

        const auto missing = missing_settings(configuration);
        if (!missing.empty()) {
            for (const auto& message : missing) {
                logger.LogFatal() << message;
            }
            return exit_configuration;
        }
        print_configuration(configuration);

        const std::string statistics_directory =
            configuration_helper::get_containing_directory(configuration.stats_file);
        // Without a directory part nothing is created, and the check below looks at the current
        // directory instead.
        if (!statistics_directory.empty()) {
            configuration_helper::make_dirs(statistics_directory, 0755);
        }
        // Read-only mode skips both checks, as a statistics file that cannot be created at the end
        // is no error there.
        if (!configuration.read_only_state) {
            const std::string refusal =
                "file system is not read only but no permissions to write/update statistics at ";
            if (!statistics_writable(configuration, statistics_directory.empty() ? "." : statistics_directory)) {
                logger.LogFatal() << refusal << configuration.stats_file;
                return exit_no_permission;
            }
            // A writable file that the write at the end could not replace
            // (its folder takes no new file, or a sticky folder keeps a name
            // of another user) would fail only after the whole run, and its
            // statistics would be lost: refused here, with the reason.
            const std::string problem = configuration_helper::replacement_problem(
                configuration.stats_file, statistics_write_options(configuration));
            if (!problem.empty()) {
                logger.LogFatal() << refusal << configuration.stats_file << ": " << problem;
                return exit_no_permission;
            }
        }

        // The socket accepts from the daemon's construction on; a stop asked
        // for before the guard's handlers are in place still stops in order.
        Early_stop_signals early_stop;
        // The client users are read before the constructor runs, so a file that cannot be parsed
        // ends the start before the socket is bound.
        Persistd daemon(configuration.database_base_dir, configuration.secondary_db_dir, configuration.socket_path,
                        configuration.enable_sqlite_iocap_safe_append, configuration.enable_sqlite_without_rowid,
                        read_client_users(configuration_path));
        logger.LogInfo() << "started to listen socket";
        // Refers to the daemon, so it is built after it and destroyed before it.
        Stop_signal_guard stop_signals(daemon);
        // Asked only once the guard stands: a signal from before is found here, a later one goes
        // to the guard. Asked any earlier, a signal in between would be missed.
        if (early_stop.requested()) {
            daemon.stop_listening();
        }

        logger.LogInfo() << "starting to read previous stats";
        const nlohmann::json previous = read_previous_statistics(configuration);
        logger.LogInfo() << "starting to read limits";
        const nlohmann::json limits = read_limits_files(configuration.limits_folder);
        // Reported once the files above have been read, though the loop has not begun: early
        // clients wait in the listen queue, and the communication services are offered later, when
        // the middleware answers.
        oz::plk::startup::report_ready();

        nlohmann::json statistics;
        try {
            // Has a handler of its own because a failed run must not overwrite the file: the
            // statistics of the previous run stay as they are.
            statistics = daemon.run_and_return_statistics(limits, previous);
        } catch (const std::exception& error) {
            logger.LogFatal() << "Exception from main loop! " << ("\"" + std::string(error.what()) + "\"");
            logger.LogFatal() << "Statistics will not be updated.";
            return exit_software;
        }
        // In read-only mode exit_ok can also stand for a file that was not written.
        const int code = write_statistics_file(statistics, configuration);
        if (code != exit_ok) {
            return code;
        }
        logger.LogInfo() << "normal termination";
        return exit_ok;
    } catch (const std::exception& error) {
        logger.LogFatal() << "caught exception: " << error.what();
        return exit_software;
    }
}

} // namespace persistency
