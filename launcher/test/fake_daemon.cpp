// A daemon stand-in for the launcher's tests, installed under a daemon's
// fixed path in a private root. Told what to do by the file
// "/var/run/adaptive/fake/<program name>.conf" (lines "key=value"):
//   ready_delay_ms  report "READY=1" after this many ms (-1: never; default 0)
//   ready_when      ... and not before a file of this path exists
//   ignore_term     1: SIGTERM is recorded and ignored
//   exit_after_ms   exit with code 3 after this many ms
//   exit_if_argument  ... but only when this text is one of its arguments
// It records its command line, environment and the signals it gets in
// "/var/run/adaptive/fake/<program name>.<pid>" (lines "argv <text>",
// "env <text>", "parent <pid>", "signal <number>").

#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

extern char** environ;

namespace {

volatile sig_atomic_t last_signal = 0;

void on_signal(int signal) { last_signal = signal; }

} // namespace

int main(int argc, char** argv)
{
    std::string name = argv[0];
    name = name.substr(name.find_last_of('/') + 1);
    const std::string folder = "/var/run/adaptive/fake/";
    std::map<std::string, std::string> settings;
    std::ifstream configuration(folder + name + ".conf");
    for (std::string line; std::getline(configuration, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            settings[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    const auto setting = [&](const std::string& key, long fallback) {
        const auto found = settings.find(key);
        return found == settings.end() ? fallback : std::stol(found->second);
    };
    const std::string record_path = folder + name + "." + std::to_string(::getpid());
    {
        // Written whole, then renamed: a reader never sees half a record.
        const std::string partial = folder + "." + name + ".partial." + std::to_string(::getpid());
        std::ofstream record(partial);
        for (int i = 0; i < argc; ++i) {
            record << "argv " << argv[i] << "\n";
        }
        for (char** entry = environ; *entry != nullptr; ++entry) {
            record << "env " << *entry << "\n";
        }
        record << "parent " << ::getppid() << "\n";
        record.close();
        std::rename(partial.c_str(), record_path.c_str());
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const long ready_delay = setting("ready_delay_ms", 0);
    const auto gate = settings.find("ready_when");
    const auto released = [&] {
        struct stat info {};
        return gate == settings.end() || ::stat(gate->second.c_str(), &info) == 0;
    };
    const bool ignore_term = setting("ignore_term", 0) != 0;
    long exit_after = setting("exit_after_ms", -1);
    if (const auto only = settings.find("exit_if_argument"); only != settings.end()) {
        bool given = false;
        for (int i = 1; i < argc; ++i) {
            given = given || only->second == argv[i];
        }
        exit_after = given ? exit_after : -1;
    }
    const auto start = std::chrono::steady_clock::now();
    bool reported = false;
    for (;;) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (!reported && ready_delay >= 0 && elapsed >= ready_delay && released()) {
            sd_notify(0, "STATUS=serving\nREADY=1");
            reported = true;
        }
        if (exit_after >= 0 && elapsed >= exit_after) {
            return 3;
        }
        if (last_signal != 0) {
            std::ofstream(record_path, std::ios::app) << "signal " << last_signal << "\n";
            if (!(ignore_term && last_signal == SIGTERM)) {
                return 0;
            }
            last_signal = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
