#include "nx/testing/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>

extern char** environ;

namespace nx::testing {

std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto end = dirs.find(':', start);
        const auto dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const auto candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

namespace {

std::vector<std::string> environment_for(const Child_process::Options& options)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        bool removed = false;
        for (const auto& unset : options.unset_environment) {
            removed = removed || name == unset;
        }
        for (const auto& added : options.add_environment) {
            removed = removed || name == added.substr(0, added.find('='));
        }
        if (!removed) {
            entries.push_back(text);
        }
    }
    entries.insert(entries.end(), options.add_environment.begin(), options.add_environment.end());
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Every child is started from one thread that lives as long as the
// program: the kernel sends a child its parent-death signal when the thread
// that started it ends, not the process, and a test's own threads come and
// go while their children are meant to run on. Made on first use and never
// destroyed, so that a child started while exit() runs still finds it; its
// thread holds every signal back, so that none meant for the test's own
// threads ends up there.
class Spawner {
public:
    static Spawner& instance()
    {
        static Spawner* const spawner = new Spawner();
        return *spawner;
    }

    // `spawn()` on the spawner's thread; its result. Each call of posix_spawn
    // returns once the child exists, so the wait is short.
    int run(const std::function<int()>& spawn)
    {
        if (::getpid() != m_process) {
            // A forked child of the test (run_as_nobody's check): the thread
            // did not come along, and the caller's is the only one there.
            return spawn();
        }
        // The network namespace is the thread's own (a test enters one on
        // a thread of its own): the child is started in the caller's.
        Task task{&spawn, ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)};
        std::unique_lock lock(m_mutex);
        m_tasks.push_back(&task);
        m_changed.notify_all();
        // Ends: the spawner takes every task in turn, and a spawn returns
        // once the child exists.
        m_changed.wait(lock, [&] { return task.done; });
        lock.unlock();
        if (task.network >= 0) {
            ::close(task.network);
        }
        return task.result;
    }

private:
    struct Task {
        const std::function<int()>* spawn;
        int network = -1;
        int result = 0;
        bool done = false;
    };

    // Into the network namespace of `network` (a descriptor of one) unless
    // this thread is there already: an unprivileged test, which enters
    // none, may not call setns at all. An error when it cannot.
    static int enter_network_of(int network)
    {
        if (network < 0) {
            return 0;
        }
        struct stat wanted {};
        struct stat here {};
        if (::fstat(network, &wanted) != 0 || ::stat("/proc/thread-self/ns/net", &here) != 0) {
            return errno;
        }
        if (wanted.st_ino == here.st_ino && wanted.st_dev == here.st_dev) {
            return 0;
        }
        return ::setns(network, CLONE_NEWNET) == 0 ? 0 : errno;
    }

    Spawner() : m_process(::getpid()) { std::thread([this] { serve(); }).detach(); }

    void serve()
    {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        ::pthread_setname_np(::pthread_self(), "nx_spawner");
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return !m_tasks.empty(); });
            Task* task = m_tasks.front();
            m_tasks.pop_front();
            lock.unlock();
            const int entered = enter_network_of(task->network);
            const int result = entered == 0 ? (*task->spawn)() : entered;
            lock.lock();
            task->result = result;
            task->done = true;
            m_changed.notify_all();
        }
    }

    const pid_t m_process;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task*> m_tasks;
};

// The program's own arguments behind those of nx_child_guard, which sets
// the signal the child gets when this process ends and then becomes the
// program. Without the guard (a build folder moved after the build) the
// program is started itself, once said on standard error.
std::vector<std::string> guarded(const std::vector<std::string>& arguments, int signal)
{
    static const bool guard_present = ::access(NX_CHILD_GUARD, X_OK) == 0;
    if (!guard_present) {
        static const bool told = [] {
            std::fprintf(stderr, "nx::testing: %s is missing; children will outlive an aborted test\n",
                         NX_CHILD_GUARD);
            return true;
        }();
        static_cast<void>(told);
        return arguments;
    }
    std::vector<std::string> result{NX_CHILD_GUARD, std::to_string(signal), std::to_string(::getpid())};
    result.insert(result.end(), arguments.begin(), arguments.end());
    // "/proc/self/..." would name the guard once it runs: the program is
    // this process's, which lives while the guard becomes it.
    constexpr std::string_view self = "/proc/self/";
    if (arguments.empty()) {
        return result;
    }
    std::string& program = result[3];
    if (program.compare(0, self.size(), self) == 0) {
        program = "/proc/" + std::to_string(::getpid()) + "/" + program.substr(self.size());
    }
    return result;
}

} // namespace

void start_child_spawner()
{
    Spawner::instance();
}

Child_process::Child_process(const std::vector<std::string>& arguments) : Child_process(arguments, Options{}) {}

namespace {

Child_process::Options errors_into(const std::string& stderr_path)
{
    Child_process::Options options;
    options.stderr_path = stderr_path;
    return options;
}

} // namespace

Child_process::Child_process(const std::vector<std::string>& arguments, const std::string& stderr_path)
    : Child_process(arguments, errors_into(stderr_path))
{}

Child_process::Child_process(const std::vector<std::string>& arguments, Options options)
    : m_stop_signal(options.stop_signal)
{
    int in[2];
    int out[2];
    int err[2] = {-1, -1};
    const bool collect = options.output_path.empty();
    const bool collect_errors = collect && options.stderr_path.empty();
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        (collect_errors && ::pipe2(err, O_CLOEXEC) != 0)) {
        return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (!collect) {
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output_path.c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (collect_errors) {
            ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        } else {
            ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_path.c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
    }
    // The guard reports a program it cannot start only by its exit status:
    // one that cannot be run at all is refused here, as posix_spawn did.
    const bool runnable = !arguments.empty() && ::access(arguments[0].c_str(), X_OK) == 0;
    auto argument_texts = guarded(arguments, m_stop_signal);
    auto argv = pointers_to(argument_texts);
    auto environment_texts = environment_for(options);
    auto envp = pointers_to(environment_texts);
    // The child's signal mask is the caller's, as if the caller had started it.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    ::posix_spawnattr_setsigmask(&attributes, &mask);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const std::function<int()> spawn = [&] {
        return ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    };
    const int failed = runnable ? Spawner::instance().run(spawn) : ENOENT;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (err[1] >= 0) {
        ::close(err[1]);
    }
    m_stdin = in[1];
    if (failed != 0) {
        m_pid = -1;
    }
    m_reader = std::thread([this, out_fd = out[0], err_fd = err[0]] { read_outputs(out_fd, err_fd); });
}

Child_process::~Child_process()
{
    close_stdin();
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, m_stop_signal);
        if (!wait_for_exit(std::chrono::seconds(5))) {
            ::kill(m_pid, SIGKILL);
            wait_for_exit(default_timeout);
        }
    }
    // A grandchild may still hold the outputs open; the reader gives up.
    m_stop_reading = true;
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

void Child_process::kill(int signal) const
{
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, signal);
    }
}

bool Child_process::write(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(m_stdin, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Child_process::close_stdin()
{
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
}

std::string Child_process::output() const
{
    std::lock_guard lock(m_mutex);
    return m_output;
}

std::string Child_process::errors() const
{
    std::lock_guard lock(m_mutex);
    return m_errors;
}

bool Child_process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_output.find(text) != std::string::npos || m_closed; });
    return m_output.find(text) != std::string::npos;
}

std::string Child_process::read_until(const std::string& text, std::chrono::milliseconds timeout)
{
    wait_for_output(text, timeout);
    return output();
}

bool Child_process::wait_for_exit(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0) {
        return false;
    }
    if (!m_status) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_status = status;
                break;
            }
            if (done < 0 || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Outputs end with the child unless it left a grandchild holding them.
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_closed; });
    return true;
}

bool Child_process::exited_with(int code) const
{
    return m_status && WIFEXITED(*m_status) && WEXITSTATUS(*m_status) == code;
}

int Child_process::exit_code() const
{
    if (!m_status) {
        return -1;
    }
    return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : 128 + WTERMSIG(*m_status);
}

void Child_process::read_outputs(int out_fd, int err_fd)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&m_output, &m_errors};
    int open = err_fd >= 0 ? 2 : 1;
    while (open > 0 && !m_stop_reading) {
        if (::poll(fds, 2, 100) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(m_mutex);
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                m_changed.notify_all();
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const auto& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

int run_as_nobody(const std::function<bool()>& check)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Root's supplementary groups go too: nobody is in none, and a check
        // that a group's members pass must not pass on one root kept.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        // Ends with the test (the change of user clears what a fork did not
        // already drop); the calling thread waits for it, so it outlives it.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != parent) {
            ::_exit(2);
        }
        bool passed = false;
        try {
            passed = check();
        } catch (...) {
            ::_exit(4);
        }
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace nx::testing
