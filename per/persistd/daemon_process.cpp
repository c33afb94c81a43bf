/*
 * Sets up a persistd configuration below a temp folder and runs the program as a child process for
 * the tests. Daemon_files fixes the paths and writes the settings as JSON; Daemon_process passes
 * that file on the command line, waits until the socket answers, and later signals the child and
 * collects its exit status. Changed settings need another write_configuration before start.
 */
#include "daemon_process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <vector>

#include "nx/testing/wait.h"

namespace persistd_test {

Daemon_files::Daemon_files(const Temp_dir& dir)
    : socket(dir.file("persistd.sock")), databases(dir.file("db")), limits(dir.file("limits")),
      stats(dir.file("stats/statistics.json")), configuration(dir.file("ara_PM.json")), log(dir.file("persistd.log")),
      log_daemon_folder(dir.file("dlt"))
{
    // The folder of the statistics file is not created here, unlike these three.
    std::filesystem::create_directories(limits);
    std::filesystem::create_directories(log_daemon_folder);
    std::filesystem::create_directories(databases);
    settings = {{"unix_domain_socket_path", socket},
                {"com_socket_name", ""},
                {"database_base_dir", databases},
                {"limits", limits},
                {"flash_protection", false},
                {"stats", stats},
                {"instance_id", "per_test"},
                {"caching_settings", {{"cache_size", "1M"}, {"default_cache_usage", false}}}};
    write_configuration();
}

void Daemon_files::write_configuration() const { write_file(configuration, settings.dump()); }

Daemon_process::~Daemon_process() = default;

bool Daemon_process::start(const std::string& program, const Daemon_files& files,
                           const std::vector<std::string>& prefix)
{
    nx::testing::Child_process::Options options;
    options.output_path = files.log;
    options.add_environment = {"DLT_PIPE_DIR=" + files.log_daemon_folder};
    options.add_environment.insert(options.add_environment.end(), files.environment.begin(), files.environment.end());
    options.stop_signal = SIGKILL;
    std::vector<std::string> command = prefix;
    command.insert(command.end(), {program, "--config", files.configuration});
    m_child = std::make_unique<nx::testing::Child_process>(std::move(command), std::move(options));
    if (!m_child->started()) {
        return false;
    }
    // The wait ends on a connection or on the child's exit; running() then tells the two apart. A
    // daemon that exits with 78 makes start return false at once, and stop still returns the 78.
    return nx::testing::eventually([&] {
               if (m_child->wait_for_exit(std::chrono::milliseconds(0))) {
                   return true;
               }
               Client probe;
               return probe.connect(files.socket);
           }) &&
        running();
}

// Gives -1 if nothing was started. A child that has already ended gets no signal and its status is
// returned, so repeated calls are harmless.
int Daemon_process::stop(int signal_number)
{
    if (!m_child) {
        return -1;
    }
    if (running()) {
        m_child->kill(signal_number);
        if (!m_child->wait_for_exit()) {
            // A daemon that ignores the signal is killed, so its status shows the kill and not a
            // clean 0.
            m_child->kill(SIGKILL);
            m_child->wait_for_exit();
        }
    }
    return m_child->exit_code();
}

void Daemon_process::kill_now() { stop(SIGKILL); }

// A folder that is missing or cannot be read counts as 0 instead of throwing, as with the /proc
// entries of a process that has ended.
int count_entries(const std::string& directory)
{
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(directory, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

} // namespace persistd_test
