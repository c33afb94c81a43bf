#pragma once

// Test support: the access-management server stand-in, run as a child at the
// server's fixed path. The path lives under /run, so every test program that
// includes this runs in a mount namespace of its own with an empty /run
// (made before main, while the process has a single thread): the machine's
// /run is never touched.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace nx::iam::testing {

inline const std::string server_path = "/var/run/adaptive/telm1_iam/iam";

inline const std::string alias_server_path = "/var/run/adaptive/qlt/zelo-prid/alias-manager/aliasquerysocket";
inline const std::string capability_server_directory = "/var/run/adaptive/qlt/zelo-prid/manifest-manager/";

// Empty when the private /run is in place; otherwise why not (skip then).
const std::string& private_run_problem();

// A stand-in server of platform/policy run as a child, at `socket`; counts
// the lines of its output that start with `marker` (one per request).
class Standin_server {
public:
    // `rules` in the stand-in's rule format; `user` (when given) is the user
    // the server runs as.
    Standin_server(const std::string& script, const std::string& socket, const std::string& rules,
                   const std::string& user, std::string marker);
    ~Standin_server();
    Standin_server(const Standin_server&) = delete;
    Standin_server& operator=(const Standin_server&) = delete;

    bool ready() const { return m_ready; }
    // How many requests the server has read so far.
    std::size_t requests() const;
    // Waits until the server has read `count` requests.
    bool wait_for_requests(std::size_t count) const;
    // The count once `expected` requests were seen (or the wait ran out) and
    // the server's output had a moment to catch up with any further one.
    std::size_t settled_requests(std::size_t expected) const;
    std::string output() const { return m_process->output(); }
    // Stops the server; its socket goes with it.
    void stop();

private:
    nx::testing::Temp_dir m_dir{"standin_rules_"};
    std::unique_ptr<nx::testing::Child_process> m_process;
    std::string m_marker;
    bool m_ready = false;
};

// The access-management server stand-in at its fixed path.
class Iam_server : public Standin_server {
public:
    explicit Iam_server(const std::string& rules, const std::string& user = "")
        : Standin_server(IAM_STANDIN, server_path, rules, user, "request ")
    {
    }
};

} // namespace nx::iam::testing
