#pragma once

// A private dlt-daemon (its FIFO folder and TCP port the test's own) with
// dlt-receive, the standard DLT client, connected to it; what the client
// shows goes into a file, line by line.
//
// The port is one the kernel just handed out as free, yet another process
// may take it before the daemon binds it (outgoing connections of a busy
// machine take ports of that range all the time): a daemon that could not
// listen ends, and the start is tried again on another port. Ready means
// that the daemon listens and has greeted the client, so no message logged
// afterwards misses the client.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/net.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace nx::testing {

class Dlt_daemon {
public:
    // In `folder`: the configuration "dlt.conf" with `configuration` as its
    // text, the daemon's FIFO "dlt", its output `daemon_output` and the
    // client's lines `received_output`. dlt-daemon, dlt-receive and stdbuf
    // must be installed (find_program).
    Dlt_daemon(const Temp_dir& folder, const std::string& configuration, std::string daemon_output = "dlt-daemon.out",
               std::string received_output = "received")
        : m_folder(folder), m_daemon_output(std::move(daemon_output)), m_received_output(std::move(received_output))
    {
        m_folder.write("dlt.conf", configuration);
        for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
            m_ready = start();
        }
    }
    ~Dlt_daemon() { stop(); }
    Dlt_daemon(const Dlt_daemon&) = delete;
    Dlt_daemon& operator=(const Dlt_daemon&) = delete;

    // Whether the daemon listens and the client is connected; what the
    // daemon said otherwise.
    bool ready() const { return m_ready; }
    std::string problem() const
    {
        return m_ready ? std::string() : "no private dlt-daemon with dlt-receive connected:\n" + daemon_output();
    }
    const std::string& port() const { return m_port; }
    // The client's lines so far.
    std::string received() const { return read_file(m_folder.file(m_received_output)); }
    std::string daemon_output() const { return read_file(m_folder.file(m_daemon_output)); }

    // The client first, so that it reads to the end of what the daemon sent.
    void stop()
    {
        for (auto* child : {m_receiver.get(), m_daemon.get()}) {
            if (child != nullptr && child->started()) {
                child->kill(SIGTERM);
                child->wait_for_exit();
            }
        }
    }

private:
    bool start()
    {
        stop();
        // Both files are appended to: a new attempt starts them afresh.
        std::remove(m_folder.file(m_daemon_output).c_str());
        std::remove(m_folder.file(m_received_output).c_str());
        m_port = std::to_string(free_tcp_port());
        m_daemon =
            spawn({find_program("dlt-daemon"), "-c", m_folder.file("dlt.conf"), "-t", m_folder.path(), "-p", m_port},
                  m_daemon_output);
        const auto daemon_ended = [&] { return m_daemon->wait_for_exit(std::chrono::milliseconds(0)); };
        const std::string listening = "Listening on ip 0.0.0.0 and port: " + m_port;
        eventually([&] { return daemon_output().find(listening) != std::string::npos || daemon_ended(); });
        if (daemon_ended() || daemon_output().find(listening) == std::string::npos) {
            return false;
        }
        // Line by line: into a file, dlt-receive would hold lines back until
        // a whole stdio buffer has filled.
        m_receiver =
            spawn({find_program("stdbuf"), "-oL", find_program("dlt-receive"), "-a", "-p", m_port, "127.0.0.1"},
                  m_received_output);
        const auto receiver_ended = [&] { return m_receiver->wait_for_exit(std::chrono::milliseconds(0)); };
        // The daemon's own greeting to each client it accepted.
        const auto greeted = [&] { return received().find("New client connection") != std::string::npos; };
        eventually([&] { return greeted() || receiver_ended() || daemon_ended(); });
        return greeted() && !receiver_ended() && !daemon_ended();
    }

    std::unique_ptr<Child_process> spawn(const std::vector<std::string>& arguments, const std::string& output) const
    {
        Child_process::Options options;
        options.output_path = m_folder.file(output);
        options.unset_environment = {"NOTIFY_SOCKET"};
        return std::make_unique<Child_process>(arguments, std::move(options));
    }

    const Temp_dir& m_folder;
    const std::string m_daemon_output;
    const std::string m_received_output;
    std::string m_port;
    std::unique_ptr<Child_process> m_daemon;
    std::unique_ptr<Child_process> m_receiver;
    bool m_ready = false;
};

} // namespace nx::testing
