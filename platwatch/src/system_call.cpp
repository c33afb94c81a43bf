/*
 * Runs outside programs, reads process data from /proc and turns SIGINT and SIGTERM into callbacks
 * on an ordinary thread. Programs start through spawn; the caller then either reaps the child by a
 * deadline, killing it if need be, or hands it to a thread that waits for its end. The signal
 * handler only sets a mark, and a later call of dispatch_signals clears the mark and runs the
 * registered callback. Marks and callbacks are global, because a signal handler has no object to
 * work on.
 */
#include "system_call.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "log.h"

// Passed to the children, which thus inherit this process's environment.
extern char** environ;

namespace platwatch {
namespace {

using Clock = std::chrono::steady_clock;

// Covers the whole query: reading the output and reaping the child share one deadline.
constexpr std::chrono::milliseconds unit_query_timeout{5000};

// Arrival marks of SIGINT and SIGTERM. The handler only stores into them:
// it may interrupt any thread at any point, also one holding a lock.
std::atomic<bool> signal_pending[2];
// Guards the callbacks below. It is never taken in the signal handler, which could have
// interrupted the very thread that holds it.
std::mutex callbacks_mutex;
std::map<int, std::function<void()>> callbacks;

// Anything but SIGINT maps to slot 1, so callers pass only the two handled signals.
int slot_of(int signal_number) { return signal_number == SIGINT ? 0 : 1; }

extern "C" void on_signal(int signal_number)
{
    if (signal_number == SIGINT || signal_number == SIGTERM) {
        signal_pending[slot_of(signal_number)].store(true);
    }
}

bool install(int signal_number)
{
    // Zero-initialised, so SA_RESTART is not set: a blocking call that a signal interrupts may
    // return EINTR, which the loops in this file retry.
    struct sigaction action {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    return ::sigaction(signal_number, &action, nullptr) == 0;
}

// Ends `pid` if it outlives `deadline` and reaps it; its exit status, or -1.
int reap(pid_t pid, Clock::time_point deadline)
{
    int status = 0;
    for (;;) {
        // Asked before the deadline is looked at, so a child that has already ended yields its
        // real status even when the time is up.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Without EINTR this means that there is no such child to wait for, so looping on would be
        // pointless.
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (Clock::now() >= deadline) {
            // A child killed so ends at once.
            ::kill(pid, SIGKILL);
            // The killed child must still be waited for, or it would remain as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// On failure pid stays -1 and error holds an errno value. On success the caller has to reap pid
// and, if output was captured, close output.
struct Spawned {
    pid_t pid = -1;
    int output = -1; // read end of the child's standard output, when asked for
    int error = 0;
};

Spawned spawn(const std::string& program, const std::vector<std::string>& argv, bool capture_output, bool search_path)
{
    Spawned result;
    if (argv.empty()) {
        result.error = EINVAL;
        return result;
    }
    // These pointers refer to the strings in argv, which outlive the call. The const_cast only
    // meets the signature of posix_spawn, and the list has to end with a null pointer.
    std::vector<char*> arguments;
    for (const auto& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);

    int pipe_ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture_output) {
        // O_CLOEXEC keeps the pipe out of other children started at the same time; one that held
        // the write end would delay the end of file the reader waits for. The duplicate made on
        // standard output below does not carry the flag.
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
            result.error = errno;
            posix_spawn_file_actions_destroy(&actions);
            return result;
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default dispositions and no blocked signals,
    // whatever this process changed for itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The signal set and the mask above take effect only through these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // Both calls return the error number instead of setting errno. Only posix_spawnp looks the
    // program up in PATH.
    const int failed = search_path
        ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, arguments.data(), environ)
        : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or read_until would never see the end of the
    // output.
    if (capture_output) {
        ::close(pipe_ends[1]);
    }
    if (failed != 0) {
        if (capture_output) {
            ::close(pipe_ends[0]);
        }
        result.error = failed;
        return result;
    }
    result.pid = pid;
    result.output = capture_output ? pipe_ends[0] : -1;
    return result;
}

// Reads `fd` to its end or until `deadline`, whichever comes first.
std::string read_until(int fd, Clock::time_point deadline)
{
    std::string text;
    char buffer[128];
    for (;;) {
        // Worked out anew on each pass, so a child that writes a little at a time can't extend the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the output, reached once no write end is open any more.
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > 64 * 1024) {
            break; // more than any unit state; the rest does not matter
        }
    }
    return text;
}

class SystemCallImpl final : public SystemCallAPI {
public:
    ~SystemCallImpl() override
    {
        // Clearing also releases whatever the callbacks captured.
        std::lock_guard lock(callbacks_mutex);
        callbacks.clear();
    }

    bool is_unit_active(const std::string& name) override
    {
        // Throws when systemctl can't be started, which keeps "could not ask" apart from "not
        // active". Its exit status is not used, only its output.
        const auto deadline = Clock::now() + unit_query_timeout;
        auto child = spawn("systemctl", {"systemctl", "show", "--property=ActiveState", "--", name}, true, true);
        if (child.pid < 0) {
            throw std::runtime_error("Couldn't query the state of unit " + name + ": " + std::strerror(child.error));
        }
        const auto output = read_until(child.output, deadline);
        ::close(child.output);
        reap(child.pid, deadline);
        // The line of the property asked for; other lines are ignored.
        constexpr std::string_view prefix = "ActiveState=";
        std::string_view rest(output);
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            auto line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.starts_with(prefix)) {
                line.remove_prefix(prefix.size());
                // "ActiveState=active" gives true. "inactive" and "failed" give false, and so does
                // "activating", which differs from "active" in its sixth letter.
                return line.starts_with("active");
            }
        }
        return false;
    }

    int run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override
    {
        std::string text;
        for (const auto& argument : argv) {
            text += (text.empty() ? "" : " ") + argument;
        }
        log_info() << "System command: '" << text << "'";
        const auto deadline = Clock::now() + timeout;
        // An empty argv takes this path as well: spawn reports EINVAL and the result is -1.
        auto child = spawn(argv.empty() ? std::string() : argv[0], argv, false, true);
        if (child.pid < 0) {
            log_error() << "Couldn't start '" << text << "': " << std::strerror(child.error);
            return -1;
        }
        // The command's own exit status, or -1 if it was killed, by the timeout or otherwise.
        return reap(child.pid, deadline);
    }

    pid_t spawn_detached(const std::string& path, const std::string& argument0) override
    {
        log_info() << "Execute file: '" << argument0 << "'";
        // The path is used as given, without a PATH search; argument0 is merely the name the
        // program sees as its own.
        auto child = spawn(path, {argument0}, false, false);
        if (child.pid < 0) {
            // A negated error number, so callers can tell it from a pid by its sign.
            return -child.error;
        }
        // Nobody waits for the program, yet its exit must not leave a zombie.
        // The thread waits for that child alone, as long as it runs, and
        // touches nothing else: at exit it just goes.
        std::thread([pid = child.pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
        return child.pid;
    }

    bool file_exists(const std::string& path) override { return std::filesystem::exists(path); }

    bool register_sigterm_handler(std::function<void()> callback) override
    {
        return enter(SIGTERM, std::move(callback));
    }
    bool unregister_sigterm_handler(std::function<void()>) override { return leave(SIGTERM); }
    bool register_sigint_handler(std::function<void()> callback) override { return enter(SIGINT, std::move(callback)); }
    bool unregister_sigint_handler(std::function<void()>) override { return leave(SIGINT); }

    void dispatch_signals() override
    {
        for (const int signal_number : {SIGINT, SIGTERM}) {
            // The mark is cleared before the callback runs, so a signal that arrives during the
            // callback is kept for the next call. Several arrivals before one call merge into one.
            if (!signal_pending[slot_of(signal_number)].exchange(false)) {
                continue;
            }
            log_info() << "Caught signal " << signal_number;
            std::function<void()> callback;
            {
                std::lock_guard lock(callbacks_mutex);
                if (const auto found = callbacks.find(signal_number); found != callbacks.end()) {
                    // Copied so that the callback runs without the mutex; it may then register or
                    // unregister handlers itself without a deadlock.
                    callback = found->second;
                }
            }
            if (callback) {
                callback();
            }
        }
    }

    std::string read_cmdline(unsigned int pid, const std::function<void(std::istream&, std::string&)>& reader) override
    {
        std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
        std::string text;
        if (!file) {
            return text;
        }
        reader(file, text);
        // The kernel separates arguments with null bytes: "a\0b\0" becomes "a b " here and, once
        // trailing blanks are removed, "a b".
        for (auto& character : text) {
            if (character == '\0') {
                character = ' ';
            }
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    }

    // Compares the whole command line, arguments included, and returns the first match in
    // directory order, or -1.
    int find_pid(const std::string& cmdline) override
    {
        DIR* folder = ::opendir("/proc");
        if (folder == nullptr) {
            return -1;
        }
        int result = -1;
        while (const dirent* entry = ::readdir(folder)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            // Skips entries that are not wholly a positive number, such as "self" or "meminfo".
            if (end == entry->d_name || *end != '\0' || pid <= 0) {
                continue;
            }
            // A process may end between the listing and this read; the file then can't be opened
            // and the text is empty.
            const auto text = read_cmdline(static_cast<unsigned int>(pid),
                                           [](std::istream& in, std::string& out) { std::getline(in, out); });
            if (text == cmdline) {
                result = static_cast<int>(pid);
                break;
            }
        }
        ::closedir(folder);
        return result;
    }

private:
    static bool enter(int signal_number, std::function<void()> callback)
    {
        {
            std::lock_guard lock(callbacks_mutex);
            // Stored before the handler is installed, so a signal that arrives right afterwards
            // finds its callback.
            callbacks[signal_number] = std::move(callback);
        }
        return install(signal_number);
    }

    static bool leave(int signal_number)
    {
        std::lock_guard lock(callbacks_mutex);
        // Only the callback goes; the signal handler stays installed, so a later signal is marked,
        // logged by dispatch_signals and has no further effect.
        callbacks.erase(signal_number);
        return true;
    }
};

} // namespace

std::shared_ptr<SystemCallAPI> system_call_api()
{
    static const std::shared_ptr<SystemCallAPI> instance = std::make_shared<SystemCallImpl>();
    return instance;
}

bool is_valid_unit_name(const std::string& name)
{
    if (name.empty() || name.size() > 255) {
        return false;
    }
    // Unsigned, because std::isalnum is undefined for negative values, which a plain char above
    // 127 may have.
    for (const unsigned char character : name) {
        const bool allowed = std::isalnum(character) != 0 || character == ':' || character == '-' || character == '_' ||
            character == '.' || character == '\\' || character == '@';
        if (!allowed) {
            return false;
        }
    }
    return name.front() != '-' && name.front() != '.';
}

void sleep_ms(std::int64_t ms)
{
    if (ms <= 0) {
        return;
    }
    // Splits the time into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    // When interrupted, nanosleep writes the remaining time into left, so the next round sleeps
    // only the rest and a signal doesn't shorten the total.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

} // namespace platwatch
