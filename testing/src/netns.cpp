#include "nx/testing/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "nx/testing/child_process.h"

namespace nx::testing {
namespace {

// Runs `ip` with the arguments and waits for it; its output is kept only to
// be dropped, so a failing step stays quiet and the caller decides.
bool run_ip(const std::vector<std::string>& arguments)
{
    static const std::string ip_path = find_program("ip");
    if (ip_path.empty()) {
        return false;
    }
    std::vector<std::string> command{ip_path};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Child_process child(command);
    return child.started() && child.wait_for_exit() && child.exited_with(0);
}

constexpr const char* name_prefix = "nxt";

std::string next_name()
{
    static std::atomic<unsigned> counter{0};
    return name_prefix + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// The process that made a namespace of ours, from its name
// ("nxt<pid>_<n>"); 0 for any other name.
pid_t maker_of(const std::string& name)
{
    const std::string_view prefix = name_prefix;
    if (!name.starts_with(prefix)) {
        return 0;
    }
    const char* digits = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    pid_t maker = 0;
    const auto [end, error] = std::from_chars(digits, last, maker);
    return error == std::errc{} && end != digits && end != last && *end == '_' ? maker : 0;
}

// A test killed before its namespaces' objects went leaves them behind.
// They are removed once their maker is gone, so that none piles up and none
// keeps the name a later process with the same id would make.
void remove_left_behind()
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/run/netns", error), end; !error && entry != end;
         entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    for (const std::string& name : names) {
        const pid_t maker = maker_of(name);
        if (maker > 0 && maker != ::getpid() && ::kill(maker, 0) != 0 && errno == ESRCH) {
            run_ip({"netns", "del", name});
        }
    }
}

} // namespace

std::optional<Net_namespace> Net_namespace::create()
{
    remove_left_behind();
    std::string name = next_name();
    if (!run_ip({"netns", "add", name})) {
        // This process has not made that name before: a namespace that has it
        // was left by an earlier process with the same id.
        if (!std::filesystem::exists("/run/netns/" + name) || !run_ip({"netns", "del", name}) ||
            !run_ip({"netns", "add", name})) {
            return std::nullopt;
        }
    }
    Net_namespace space(std::move(name));
    if (!space.ip({"link", "set", "lo", "up"})) {
        return std::nullopt;
    }
    return space;
}

Net_namespace::~Net_namespace()
{
    if (!m_name.empty()) {
        // Removing the namespace removes its interfaces, the veth ends too.
        run_ip({"netns", "del", m_name});
    }
}

Net_namespace::Net_namespace(Net_namespace&& other) noexcept : m_name(std::move(other.m_name)) { other.m_name.clear(); }

Net_namespace& Net_namespace::operator=(Net_namespace&& other) noexcept
{
    if (this != &other) {
        if (!m_name.empty()) {
            run_ip({"netns", "del", m_name});
        }
        m_name = std::move(other.m_name);
        other.m_name.clear();
    }
    return *this;
}

std::vector<std::string> Net_namespace::exec_prefix() const { return {find_program("ip"), "netns", "exec", m_name}; }

void Net_namespace::enter_this_thread() const
{
    const std::string path = "/run/netns/" + m_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + path);
    }
    const int result = ::setns(fd, CLONE_NEWNET);
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        throw std::system_error(error, std::generic_category(), "setns " + path);
    }
}

bool Net_namespace::ip(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command{"-n", m_name};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_ip(command);
}

bool join_veth(const Net_namespace& a, const std::string& a_cidr, const Net_namespace& b, const std::string& b_cidr,
               const std::string& a_cidr6, const std::string& b_cidr6)
{
    if (!a.ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns", b.name()})) {
        return false;
    }
    const auto set_up = [](const Net_namespace& space, const std::string& link, const std::string& cidr,
                           const std::string& cidr6) {
        if (!space.ip({"addr", "add", cidr, "dev", link})) {
            return false;
        }
        // Without this the kernel first runs duplicate address detection and
        // the address cannot be bound for a second or two.
        if (!cidr6.empty() && !space.ip({"addr", "add", cidr6, "dev", link, "nodad"})) {
            return false;
        }
        if (!space.ip({"link", "set", link, "up", "multicast", "on"})) {
            return false;
        }
        if (!space.ip({"route", "add", "224.0.0.0/4", "dev", link})) {
            return false;
        }
        return cidr6.empty() || space.ip({"-6", "route", "replace", "ff00::/8", "dev", link});
    };
    return set_up(a, "veth0", a_cidr, a_cidr6) && set_up(b, "veth1", b_cidr, b_cidr6);
}

bool add_dummy_link(const Net_namespace& space, const std::string& link, const std::vector<std::string>& cidrs6)
{
    // A kernel without the dummy driver gets a veth pair whose other end
    // ("<link>p") stays in the namespace too: the addresses behave the same.
    if (!space.ip({"link", "add", link, "type", "dummy"}) &&
        !(space.ip({"link", "add", link, "type", "veth", "peer", "name", link + "p"}) &&
          space.ip({"link", "set", link + "p", "up"}))) {
        return false;
    }
    for (const std::string& cidr : cidrs6) {
        if (!space.ip({"-6", "addr", "add", cidr, "dev", link, "nodad"})) {
            return false;
        }
    }
    return space.ip({"link", "set", link, "up"});
}

std::vector<std::string> private_namespace_prefix()
{
    const std::string unshare = find_program("unshare");
    const std::string ip = find_program("ip");
    const std::string sh = find_program("sh");
    if (unshare.empty() || ip.empty() || sh.empty()) {
        return {};
    }
    // sh brings lo up, then becomes the child: its arguments follow as "$0" "$@".
    return {unshare, "-Urn", sh, "-c", ip + " link set lo up && exec \"$0\" \"$@\""};
}

} // namespace nx::testing
