#include "nx/testing/hostile_peer.h"

#include <dirent.h>
#include <pwd.h>
#include <grp.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nx::testing {

namespace {

std::vector<std::string> command_of(const Hostile_attack& attack)
{
    const auto python = attack.python.empty() ? find_program("python3") : attack.python;
    if (python.empty()) {
        throw std::runtime_error("python3 is not installed");
    }
    std::vector<std::string> command = attack.prefix;
    command.insert(command.end(), {python, NX_TESTING_HOSTILE_PEER, attack.target, "--connections",
                                   std::to_string(attack.connections), "--repeat", std::to_string(attack.repeat)});
    if (!attack.send.empty()) {
        command.insert(command.end(), {"--send", attack.send});
    }
    if (!attack.then.empty()) {
        command.insert(command.end(), {"--then", attack.then});
    }
    if (attack.trickle_seconds > 0) {
        command.insert(command.end(), {"--trickle", std::to_string(attack.trickle_seconds)});
    }
    if (!attack.read) {
        command.push_back("--no-read");
    }
    if (attack.reopen) {
        command.push_back("--reopen");
    }
    if (attack.churn) {
        command.push_back("--churn");
    }
    if (!attack.frame.empty()) {
        command.insert(command.end(), {"--frame", attack.frame});
    }
    if (attack.unfinished > 0) {
        command.insert(command.end(), {"--unfinished", std::to_string(attack.unfinished)});
    }
    if (attack.processes != 1) {
        command.insert(command.end(), {"--processes", std::to_string(attack.processes)});
    }
    if (!attack.users.empty()) {
        std::string users;
        for (const auto& user : attack.users) {
            users += (users.empty() ? "" : ",") + std::to_string(user.uid) + ":" + std::to_string(user.gid);
        }
        command.insert(command.end(), {"--users", users});
    }
    if (!attack.groups.empty()) {
        std::string groups;
        for (const auto group : attack.groups) {
            groups += (groups.empty() ? "" : ",") + std::to_string(group);
        }
        command.insert(command.end(), {"--groups", groups});
    }
    return command;
}

// The last line of `output` that starts with `word`.
std::string last_line(const std::string& output, const std::string& word)
{
    std::string found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(word, 0) == 0) {
            found = line;
        }
    }
    return found;
}

int count_of(const std::string& output, const std::string& word)
{
    int count = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        count += line.rfind(word, 0) == 0 ? 1 : 0;
    }
    return count;
}

} // namespace

std::string escaped(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
    }
    return text;
}

std::optional<Hostile_figures> parse_hostile_figures(const std::string& line)
{
    Hostile_figures figures;
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word != "ready" && word != "status") {
        return std::nullopt;
    }
    int seen = 0;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos) {
            return std::nullopt;
        }
        const auto name = word.substr(0, equals);
        const long long value = std::stoll(word.substr(equals + 1));
        if (name == "open") {
            figures.open = static_cast<int>(value);
        } else if (name == "refused") {
            figures.refused = static_cast<int>(value);
        } else if (name == "closed") {
            figures.closed = static_cast<int>(value);
        } else if (name == "sent") {
            figures.sent = value;
        } else if (name == "received") {
            figures.received = value;
        } else if (name == "churned") {
            // Not counted among the figures every line carries: older
            // peers' lines have none.
            figures.churned = static_cast<int>(value);
            continue;
        } else {
            continue;
        }
        ++seen;
    }
    return seen == 5 ? std::optional(figures) : std::nullopt;
}

Hostile_peer::Hostile_peer(Hostile_attack attack)
    : m_child(std::make_unique<Child_process>(command_of(attack)))
{
}

Hostile_peer::~Hostile_peer() { stop(); }

std::string Hostile_peer::wait_ready(std::chrono::milliseconds timeout)
{
    if (m_child->wait_for_output("ready ", timeout)) {
        return {};
    }
    if (m_child->wait_for_exit(std::chrono::milliseconds(0))) {
        return "the hostile peer ended (exit " + std::to_string(m_child->exit_code()) + "): " + m_child->errors();
    }
    return "the hostile peer was not ready in time: " + m_child->output();
}

std::optional<Hostile_figures> Hostile_peer::figures(std::chrono::milliseconds timeout)
{
    if (!m_child->write("status\n")) {
        return std::nullopt;
    }
    ++m_asked;
    const bool answered = eventually([&] { return count_of(m_child->output(), "status ") >= m_asked; }, timeout);
    if (!answered) {
        return std::nullopt;
    }
    return parse_hostile_figures(last_line(m_child->output(), "status "));
}

void Hostile_peer::stop()
{
    if (!m_child || !m_child->started() || m_child->status()) {
        return;
    }
    m_child->close_stdin();
    if (!m_child->wait_for_exit(std::chrono::seconds(5))) {
        m_child->kill(SIGKILL);
        m_child->wait_for_exit(std::chrono::seconds(5));
    }
}

pid_t Hostile_peer::pid() const { return m_child->pid(); }

std::vector<Hostile_attack::User> free_user_ids(std::size_t count, uid_t first)
{
    std::vector<Hostile_attack::User> users;
    for (uid_t uid = first; users.size() < count && uid < first + 100000; ++uid) {
        if (::getpwuid(uid) == nullptr && ::getgrgid(static_cast<gid_t>(uid)) == nullptr) {
            users.push_back({uid, static_cast<gid_t>(uid)});
        }
    }
    return users;
}

Hostile_attack made_by(Hostile_attack attack, int processes, std::vector<Hostile_attack::User> users)
{
    attack.processes = processes;
    attack.users = std::move(users);
    return attack;
}

std::string cannot_run_as_other_users()
{
    return ::geteuid() == 0 ? std::string() : std::string("root, to run the hostile peer as other users");
}

std::optional<Process_usage> process_usage(pid_t pid)
{
    const auto folder = "/proc/" + std::to_string(pid);
    std::ifstream status(folder + "/status");
    if (!status) {
        return std::nullopt;
    }
    Process_usage usage;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name == "VmRSS:") {
            fields >> usage.rss_kib;
        } else if (name == "Threads:") {
            fields >> usage.threads;
        } else if (name == "State:") {
            std::string state;
            fields >> state;
            if (state == "Z") {
                return std::nullopt;
            }
        }
    }
    DIR* descriptors = ::opendir((folder + "/fd").c_str());
    if (descriptors == nullptr) {
        return std::nullopt;
    }
    while (const dirent* entry = ::readdir(descriptors)) {
        usage.descriptors += entry->d_name[0] == '.' ? 0 : 1;
    }
    ::closedir(descriptors);
    return usage;
}

} // namespace nx::testing
