#include "dlt_sink.h"

#include <dlt/dlt.h>

#include <cstdint>
#include <deque>
#include <string>

#include "ara/log/logger.h"

namespace oz::plk::log {
namespace {

// At exit the library retries what it could not hand to the log daemon, by
// default for 10 s: with no daemon running, every stop would wait that long.
// A daemon that runs takes the backlog at the first retry.
constexpr std::uint32_t exit_resend_limit_ms = 100;

class Dlt_sink final : public Sink {
public:
    Dlt_sink(const std::string& app_id, const std::string& description, Library_notices notices)
    {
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
        dlt_register_context_ll_ts(&context, logger.ContextId().c_str(), logger.Description().c_str(), DLT_LOG_VERBOSE,
                                   DLT_TRACE_STATUS_OFF);
        logger.set_remote_context(&context);
    }

    void write(const ara::log::Logger& logger, ara::log::LogLevel level, std::string_view,
               std::string_view text) override
    {
        auto* context = static_cast<DltContext*>(logger.remote_context());
        if (context == nullptr) {
            return;
        }
        DltContextData data;
        if (dlt_user_log_write_start(context, &data, static_cast<DltLogLevelType>(level)) > 0) {
            const std::string owned(text);
            dlt_user_log_write_string(&data, owned.c_str());
            dlt_user_log_write_finish(&data);
        }
    }

private:
    std::deque<DltContext> m_contexts; // stable addresses: the library keeps pointers
};

} // namespace

std::unique_ptr<Sink> create_dlt_sink(const std::string& app_id, const std::string& description,
                                      Library_notices notices)
{
    return std::make_unique<Dlt_sink>(app_id, description, notices);
}

} // namespace oz::plk::log
