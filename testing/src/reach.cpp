#include "nx/testing/reach.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "nx/testing/child_process.h"

namespace nx::testing {
namespace {

namespace fs = std::filesystem;

bool others_may_enter(const fs::path& folder)
{
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) != 0;
}

std::string quoted(const std::string& word)
{
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

} // namespace

std::vector<std::string> reachable_by_every_user(const std::vector<std::string>& paths)
{
    // Each closed folder on the way, with the entries of it that lie on the
    // way; ordered from the top, so that a covered folder's entries are bound
    // before a closed folder below them is covered in turn.
    std::map<fs::path, std::set<std::string>> closed;
    for (const auto& given : paths) {
        const fs::path path = fs::absolute(given).lexically_normal();
        fs::path folder = path.root_path();
        for (const auto& part : path.relative_path()) {
            if (!others_may_enter(folder)) {
                closed[folder].insert(part.string());
            }
            folder /= part;
        }
        if (fs::is_directory(path) && !others_may_enter(path)) {
            throw std::runtime_error("other users may not enter " + path.string() + " itself");
        }
    }
    if (closed.empty()) {
        return {};
    }
    if (::geteuid() != 0) {
        throw std::runtime_error("only root can open " + closed.begin()->first.string() + " to other users");
    }
    // The real entries are opened before their folder is covered, and bound
    // from those descriptors afterwards (mount takes /proc/self/fd/N as it
    // stands with --no-canonicalize).
    std::string script = "set -e\nmount --make-rprivate /\n";
    for (const auto& [folder, entries] : closed) {
        if (entries.size() > 7) {
            throw std::runtime_error("too many entries to keep in " + folder.string());
        }
        int fd = 3;
        for (const auto& entry : entries) {
            script += "exec " + std::to_string(fd++) + "<" + quoted((folder / entry).string()) + "\n";
        }
        script += "mount -t tmpfs -o mode=0755 nx-reachable " + quoted(folder.string()) + "\n";
        fd = 3;
        for (const auto& entry : entries) {
            const std::string target = quoted((folder / entry).string());
            const std::string source = "/proc/self/fd/" + std::to_string(fd);
            script += "if [ -d " + source + " ]; then mkdir " + target + "; else : >" + target + "; fi\n";
            script += "mount --no-canonicalize --bind " + source + " " + target + "\n";
            script += "exec " + std::to_string(fd++) + "<&-\n";
        }
    }
    script += "exec \"$@\"\n";
    return {find_program("unshare"), "-m", find_program("sh"), "-c", script, "sh"};
}

} // namespace nx::testing
