#pragma once

// Ended children and stop signals reach the main loop as records on a
// self-pipe: the signal handler writes the kernel's siginfo, the listener
// reads one record per turn.

#include <signal.h>

#include <memory>

#include "ara/exec/io_wrapper.h"
#include "socket_base.h"

namespace ara::exec {

class Self_pipe_listener : public Socket_base {
public:
    explicit Self_pipe_listener(std::unique_ptr<io::Io_wrapper_interface> io = nullptr);
    // 128 for a record, 1 for a short one, 0 at end of file.
    unsigned handle_input() override;
    int get_fd() const override { return m_pipe_fd; }
    void attach(int fd) { m_pipe_fd = fd; }
    // SIGTERM or SIGINT was among the records read.
    bool stop_requested() const { return m_stop_requested; }

private:
    int m_pipe_fd = -1;
    bool m_stop_requested = false;
    std::unique_ptr<io::Io_wrapper_interface> m_io;
};

// Installs the handler that writes each SIGCHLD, SIGTERM and SIGINT record
// to `write_fd` (-1 detaches it).
void publish_self_pipe(int write_fd);
void self_pipe_handler(int signal, siginfo_t* info, void* context);

} // namespace ara::exec
