// hvsim: a stand-in for the hypervisor side of the two update partitions,
// which this machine does not have. Both partitions are regular files in a
// device folder of the caller's; the command file takes 4096-byte command
// blocks and answers with a status word in bytes 16-23 of the same place.
//
// usage: hvsim --dev DIR [--sys DIR] [--answers S[,S...]] [--delay-ms N]
//              [--journal FILE] [--devname-prefix TEXT]
//   --dev      creates DIR/hvcmd (4096 zero bytes) and DIR/hvstorage (empty)
//   --sys      creates DIR/hvcmd/uevent and DIR/hvstorage/uevent naming the
//              partitions "upd:cmd" and "upd:storage", and DIR/sda/uevent
//              naming no partition, as the kernel's block class shows them
//   --answers  status for each command that waits for one (commit_update
//              and the finalize/rollback/cancel command), in turn; the last
//              repeats; 0 stays silent. Default 1.
//   --delay-ms pause before each answer
//   --journal  appends a line per command seen: its name, and for
//              commit_update the image ID and the sector count
//   --devname-prefix  put before the device names in the block entries,
//              so that a reader joining them to "/dev" reaches the folder of
//              --dev (for instance "../tmp/run/dev/")
// Prints "ready" when the files exist; ends when standard input closes or
// on SIGTERM/SIGINT. Commands written faster than it reads them (a
// clear_status followed at once by the next command) may be seen only as
// the later one, as with a real partition polled by its reader.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view tag{"L4UPDBLK", 8};
constexpr std::size_t command_size = 4096;
// Beyond the 40 bytes a command uses and the 24 a status uses.
constexpr std::size_t taken_offset = 48;

struct Options {
    std::string dev;
    std::string sys;
    std::vector<std::uint64_t> answers{1};
    unsigned delay_ms = 0;
    std::string journal;
    std::string devname_prefix;
};

std::uint64_t get_le64(const unsigned char* at)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

void put_le64(unsigned char* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Empty when the command line is good; otherwise what is wrong with it.
std::string parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return "option " + arg + " needs a value";
        }
        const std::string value = argv[++i];
        try {
            if (arg == "--dev") {
                options.dev = value;
            } else if (arg == "--sys") {
                options.sys = value;
            } else if (arg == "--delay-ms") {
                options.delay_ms = static_cast<unsigned>(std::stoul(value));
            } else if (arg == "--journal") {
                options.journal = value;
            } else if (arg == "--devname-prefix") {
                options.devname_prefix = value;
            } else if (arg == "--answers") {
                options.answers.clear();
                std::size_t start = 0;
                while (start <= value.size()) {
                    const auto end = value.find(',', start);
                    options.answers.push_back(std::stoull(value.substr(start, end - start)));
                    if (end == std::string::npos) {
                        break;
                    }
                    start = end + 1;
                }
            } else {
                return "unknown option " + arg;
            }
        } catch (const std::exception&) {
            return "bad value for " + arg + ": " + value;
        }
    }
    if (options.dev.empty()) {
        return "--dev is required";
    }
    if (options.answers.empty()) {
        return "--answers names no answer";
    }
    return {};
}

bool write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

bool make_sys_entry(const std::string& sys, const std::string& name, const std::string& partition,
                    const std::string& prefix)
{
    const std::string folder = sys + "/" + name;
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    std::string text = "MAJOR=259\nMINOR=1\nDEVNAME=" + prefix + name + "\nDEVTYPE=partition\n";
    if (!partition.empty()) {
        text += "PARTNAME=" + partition + "\n";
    }
    return write_text(folder + "/uevent", text);
}

std::string command_name(std::uint64_t code)
{
    switch (code) {
    case 10:
        return "commit_update";
    case 11:
        return "clear_status";
    case 19:
        return "finish_update";
    default:
        return "unknown_" + std::to_string(code);
    }
}

class Simulator {
public:
    explicit Simulator(Options opts) : options(std::move(opts)) {}

    int run()
    {
        const std::string command_path = options.dev + "/hvcmd";
        const std::string storage_path = options.dev + "/hvstorage";
        if (!write_text(command_path, std::string(command_size, '\0')) || !write_text(storage_path, "")) {
            std::cerr << "hvsim: cannot create the partitions in " << options.dev << "\n";
            return 1;
        }
        if (!options.sys.empty() &&
            (!make_sys_entry(options.sys, "hvcmd", "upd:cmd", options.devname_prefix) ||
             !make_sys_entry(options.sys, "hvstorage", "upd:storage", options.devname_prefix) ||
             !make_sys_entry(options.sys, "sda", "", options.devname_prefix))) {
            std::cerr << "hvsim: cannot create the block entries in " << options.sys << "\n";
            return 1;
        }
        // Kept open: our own writes then never show as a closed write.
        command = ::open(command_path.c_str(), O_RDWR | O_CLOEXEC);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (command < 0 || watch < 0 || ::inotify_add_watch(watch, command_path.c_str(), IN_CLOSE_WRITE) < 0) {
            std::cerr << "hvsim: " << std::strerror(errno) << "\n";
            return 1;
        }
        std::cout << "ready" << std::endl;
        std::array<pollfd, 2> fds{pollfd{watch, POLLIN, 0}, pollfd{0, POLLIN, 0}};
        while (true) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return 1;
            }
            if (fds[1].revents != 0) {
                char byte;
                if (::read(0, &byte, 1) <= 0) {
                    return 0;
                }
            }
            if (fds[0].revents & POLLIN) {
                alignas(inotify_event) char events[4096];
                if (::read(watch, events, sizeof events) > 0) {
                    take_command();
                }
            }
        }
    }

private:
    using Block = std::array<unsigned char, command_size>;

    bool read_block(Block& block) const
    {
        return ::pread(command, block.data(), block.size(), 0) == static_cast<ssize_t>(block.size()) &&
            std::string_view(reinterpret_cast<const char*>(block.data()), tag.size()) == tag;
    }

    // A block is taken by setting a byte the writer always clears (the
    // reader looks only at the tag and the status). Reading again after
    // setting it shows whether a newer command arrived in between.
    void take_command()
    {
        Block block{};
        if (!read_block(block)) {
            journal("malformed");
            return;
        }
        while (block[taken_offset] == 0) {
            const unsigned char one = 1;
            Block again{};
            if (::pwrite(command, &one, 1, taken_offset) != 1 || !read_block(again)) {
                journal("malformed");
                return;
            }
            again[taken_offset] = 0;
            if (again == block) {
                block[taken_offset] = 1;
                answer(block);
                return;
            }
            journal(describe(block) + " (overwritten)");
            block = again;
            if (::pread(command, &block[taken_offset], 1, taken_offset) != 1) {
                return;
            }
            if (block[taken_offset] == 1) {
                // Our mark landed on the newer command: it is ours now.
                answer(block);
                return;
            }
        }
    }

    static std::string describe(const Block& block)
    {
        const std::uint64_t code = get_le64(block.data() + 8);
        std::string line = command_name(code);
        if (code == 10) {
            const char* id = reinterpret_cast<const char*>(block.data() + 24);
            line += " " + std::string(id, ::strnlen(id, 8)) + " " + std::to_string(get_le64(block.data() + 32));
        }
        return line;
    }

    void answer(const Block& block)
    {
        journal(describe(block));
        const std::uint64_t code = get_le64(block.data() + 8);
        if (code != 10 && code != 19) {
            return;
        }
        const std::uint64_t status = options.answers[std::min(answered, options.answers.size() - 1)];
        ++answered;
        if (status == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
        Block now{};
        if (!read_block(now) || now != block) {
            journal("answer dropped: a newer command came first");
            return;
        }
        unsigned char word[8];
        put_le64(word, status);
        if (::pwrite(command, word, sizeof word, 16) != sizeof word) {
            std::cerr << "hvsim: cannot answer: " << std::strerror(errno) << "\n";
        }
        ::fdatasync(command);
    }

    void journal(const std::string& line)
    {
        if (!options.journal.empty()) {
            std::ofstream out(options.journal, std::ios::app);
            out << line << "\n";
        }
    }

    Options options;
    int command = -1;
    std::size_t answered = 0;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const std::string problem = parse(argc, argv, options); !problem.empty()) {
        std::cerr << "hvsim: " << problem << "\n"
                  << "usage: hvsim --dev DIR [--sys DIR] [--answers S[,S...]] [--delay-ms N] [--journal FILE]"
                     " [--devname-prefix TEXT]\n";
        return 2;
    }
    return Simulator(std::move(options)).run();
}
