#include "dlt_sink.h"

#include "all_signals_blocked.h"

#include <dlt/dlt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "ara/log/logger.h"

namespace oz::plk::log {
namespace {

// At exit the library retries what it could not hand to the log daemon, by
// default for 10 s: with no daemon running, every stop would wait that long.
// A daemon that runs takes the backlog at the first retry.
constexpr std::uint32_t exit_resend_limit_ms = 100;

// Where the log daemon reads what the library hands it: the library's own
// rule, "<DLT_PIPE_DIR or /tmp>/dlt".
std::string daemon_fifo()
{
    const char* folder = std::getenv("DLT_PIPE_DIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/dlt";
}

// The library starts its threads on its first registration, with the
// calling thread's signal mask: held back, as for our own writer.
class Dlt_sink final : public Sink {
public:
    Dlt_sink(const std::string& app_id, const std::string& description, Library_notices notices)
        : m_errors_to_stderr(notices == Library_notices::keep), m_daemon_fifo(daemon_fifo())
    {
        const All_signals_blocked held;
        // Before the library starts: its first attempt to reach the daemon
        // already reports.
        if (notices == Library_notices::drop) {
            dlt_log_init(DLT_LOG_DROPPED);
        }
        dlt_set_resend_timeout_atexit(exit_resend_limit_ms);
        dlt_register_app(app_id.c_str(), description.c_str());
    }

    ~Dlt_sink() override
    {
        for (auto& context : m_contexts) {
            dlt_unregister_context(&context);
        }
        dlt_unregister_app();
    }

    void register_context(ara::log::Logger& logger) override
    {
        if (logger.remote_context() != nullptr) {
            return;
        }
        // The library filters by its own per-context level too; let everything
        // through and filter by our own levels only.
        DltContext& context = m_contexts.emplace_back();
        const All_signals_blocked held; // a library that could not start at the registration tries again here
        dlt_register_context_ll_ts(&context, logger.ContextId().c_str(), logger.Description().c_str(), DLT_LOG_VERBOSE,
                                   DLT_TRACE_STATUS_OFF);
        logger.set_remote_context(&context);
    }

    // Logging only to a log daemon, a program run by hand without one would
    // stop on a fatal error without saying why: errors that no daemon takes
    // go to standard error as well.
    bool wants_line(ara::log::LogLevel level) const override
    {
        return m_errors_to_stderr && level <= ara::log::LogLevel::kError && level != ara::log::LogLevel::kOff;
    }

    void write(const ara::log::Logger& logger, ara::log::LogLevel level, std::string_view line,
               std::string_view text) override
    {
        if (wants_line(level) && !daemon_listens()) {
            std::string whole(line);
            whole += '\n';
            [[maybe_unused]] const auto written = ::write(STDERR_FILENO, whole.data(), whole.size());
        }
        auto* context = static_cast<DltContext*>(logger.remote_context());
        if (context == nullptr) {
            return;
        }
        DltContextData data;
        if (dlt_user_log_write_start(context, &data, static_cast<DltLogLevelType>(level)) > 0) {
            dlt_user_log_write_string(&data, text.data()); // NUL-terminated
            dlt_user_log_write_finish(&data);
        }
    }

private:
    // Opening a FIFO for writing without blocking fails when nobody reads it.
    bool daemon_listens() const
    {
        const int fd = ::open(m_daemon_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return true;
    }

    const bool m_errors_to_stderr;
    const std::string m_daemon_fifo;
    std::deque<DltContext> m_contexts; // stable addresses: the library keeps pointers
};

} // namespace

std::unique_ptr<Sink> create_dlt_sink(const std::string& app_id, const std::string& description,
                                      Library_notices notices)
{
    return std::make_unique<Dlt_sink>(app_id, description, notices);
}

} // namespace oz::plk::log
