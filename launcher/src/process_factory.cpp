#include "process_factory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <sstream>

#include "ara/log/logging.h"
#include "system_call_api.h"

namespace oz::plk::launcher {

Process_factory::~Process_factory()
{
    if (m_waiter && m_waiter->joinable()) {
        // Until the child is reaped: its owner ends it first (SIGTERM, then
        // SIGKILL: stop_entries). Only a child that the kernel cannot end
        // keeps it here, and the waiter uses this object until then.
        m_waiter->join();
    }
}

pid_t Process_factory::create_process(const std::string& path, std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment)
{
    if (m_system_call == nullptr) {
        return -1;
    }
    ara::log::LogDebug() << "Process_factory:create process ";
    if (arguments.empty()) {
        arguments.push_back(path);
    }
    std::cerr << "LAUNCHER PROCESS PATH: " << path << std::endl;
    std::ostringstream line;
    line << "LAUNCHER COMMANDLINE ARG: ";
    std::vector<char*> argument_pointers;
    for (auto& argument : arguments) {
        line << argument << " ";
        argument_pointers.push_back(argument.data());
    }
    std::cerr << line.str() << std::endl;
    std::vector<std::string> environment_copy = environment;
    std::vector<char*> environment_pointers;
    for (auto& entry : environment_copy) {
        environment_pointers.push_back(entry.data());
    }
    argument_pointers.push_back(nullptr);
    environment_pointers.push_back(nullptr);

    const pid_t pid = m_system_call->fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: this process
        // has threads.
        m_system_call->execve(path.c_str(), argument_pointers.data(), environment_pointers.data());
        ::_exit(127);
    }
    if (pid < 0) {
        std::cerr << "LAUNCHER ERROR: Process_factory: cannot fork new process and returning " << pid << std::endl;
        return -1;
    }
    m_process_id = pid;
    std::cerr << "LAUNCHER Process_factory:create process Fork PID= " << pid << std::endl;
    m_running = true;
    m_waiter = m_system_call->create_thread(&Process_factory::wait_for_child, this);
    ara::log::LogDebug() << "Process_factory:create process Fork PID= " << m_process_id << "FINAL";
    return pid;
}

void Process_factory::wait_for_child(void* argument)
{
    auto& self = *static_cast<Process_factory*>(argument);
    ara::log::LogDebug() << "GLOBAL process_factory ";
    // Wait without reaping first: until the reaping below the pid stays ours.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(self.m_process_id), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR) {}
    int status = -1;
    {
        std::lock_guard lock(self.m_mutex);
        pid_t reaped = -1;
        do {
            reaped = self.m_system_call->waitpid(self.m_process_id, &status, 0);
        } while (reaped == -1 && errno == EINTR);
        if (reaped != self.m_process_id) {
            status = -1;
        }
        self.m_wait_status = status;
        // In the same step as the reaped mark: whoever saw the wait for the
        // exit end never sees the child still running.
        self.m_running = false;
        self.m_reaped = true;
    }
    std::ostringstream report;
    report << "Launcher Process_factory: child process " << self.m_process_id << " terminated. ";
    if (status == -1 || (status & 0x7f) != 0) {
        report << "Status: " << status;
    } else {
        report << "Exit code: " << ((status >> 8) & 0xff);
    }
    std::cerr << report.str() << std::endl;
    std::cerr << "Launcher Process_factory: waitpid called for child " << self.m_process_id << std::endl;
    self.m_reaped_changed.notify_all();
}

bool Process_factory::signal(int signal)
{
    std::lock_guard lock(m_mutex);
    if (m_process_id <= 0 || m_reaped) {
        return false;
    }
    return m_system_call->kill(m_process_id, signal) == 0;
}

bool Process_factory::wait_for_exit(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (m_process_id <= 0) {
        return true;
    }
    return m_reaped_changed.wait_for(lock, timeout, [this] { return m_reaped; });
}

} // namespace oz::plk::launcher
