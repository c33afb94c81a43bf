#pragma once

// procstarter in a root of its own: the machine's folders with a fake root
// laid over them (private_root.sh) in a private mount namespace, so that
// its fixed paths (host name file, daemon programs, notify socket folders,
// configuration folders) are the test's. Daemons are installed as the fake
// daemon, which records what it gets under run/adaptive/fake/.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace oz::plk::launcher::testing {

struct Daemon_record {
    pid_t pid = -1;
    pid_t parent = -1;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<int> signals;
};

class Private_root {
public:
    // False when this process may not make mount namespaces: skip then.
    static bool available();

    explicit Private_root(const std::string& hostname);
    ~Private_root();

    // The host path of `inside` (an absolute path inside the root).
    std::string path(const std::string& inside) const { return m_root + inside; }
    void write(const std::string& inside, const std::string& content) const;
    // `inside` (for example "/usr/bin/healthd") runs the fake daemon.
    void install_fake(const std::string& inside) const;
    void configure_fake(const std::string& program, const std::string& settings) const;

    // procstarter with these arguments, inside the root; its readiness
    // report goes to the socket that ready_reports() reads.
    std::unique_ptr<nx::testing::Child_process> start(const std::vector<std::string>& arguments,
                                                      const std::vector<std::string>& prefix = {});
    // This test program's case `test_case` ("Suite.DISABLED_name"), run
    // inside the root: a part that calls the strategies in-process with the
    // root's fixed paths.
    std::unique_ptr<nx::testing::Child_process> start_test_case(const std::string& test_case) const;
    // "READY=1" reports procstarter sent to its service manager so far.
    int ready_reports();
    bool wait_for_ready_report(int count = 1);

    std::vector<Daemon_record> records(const std::string& program) const;

private:
    nx::testing::Temp_dir m_dir{"procstarter_"};
    std::string m_root;
    int m_manager_socket = -1;
    int m_ready_reports = 0;
};

// True while a process with that pid exists (and is no zombie of ours).
bool process_exists(pid_t pid);

} // namespace oz::plk::launcher::testing
