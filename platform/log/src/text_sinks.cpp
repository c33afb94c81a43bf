/*
 * Writes formatted log lines to a file descriptor, either standard output or a log file opened for
 * appending. Both factories return the same sink class and differ only in who owns the descriptor.
 */
#include "text_sinks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace oz::plk::log {
namespace {

void write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // a broken log output must never take the program down
        }
        // A write may take only part of the data: if 4 of 10 bytes went out, the loop continues
        // with the other 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

class Fd_sink final : public Sink {
public:
    Fd_sink(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    ~Fd_sink() override
    {
        // Standard output belongs to the whole process, so the console sink leaves it open.
        if (m_owned) {
            ::close(m_fd);
        }
    }
    void register_context(ara::log::Logger&) override {}
    bool wants_line(ara::log::LogLevel) const override { return true; }
    void write(const ara::log::Logger&, ara::log::LogLevel, std::string_view line, std::string_view) override
    {
        m_out.assign(line);
        // Joined to the line beforehand, so that both go out in the same write.
        m_out.push_back('\n');
        write_all(m_fd, m_out);
    }

private:
    std::string m_out; // kept, so that a line costs no allocation
    int m_fd;
    bool m_owned;
};

} // namespace

std::unique_ptr<Sink> create_console_sink() { return std::make_unique<Fd_sink>(STDOUT_FILENO, false); }

std::unique_ptr<Sink> create_file_sink(const std::string& directory, const std::string& app_id)
{
    // An empty directory means the working directory: "app" gives "./app.log".
    const std::string path = (directory.empty() ? std::string(".") : directory) + "/" + app_id + ".log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open log file " + path);
    }
    return std::make_unique<Fd_sink>(fd, true);
}

} // namespace oz::plk::log
