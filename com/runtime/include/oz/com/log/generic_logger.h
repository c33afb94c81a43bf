#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "nx/com/interface.h"
#include "oz/com/log/target/dlt.h"

namespace oz::com::log {

// Logging façade of the runtime: forwards to a target made by the
// process-wide factory. Immutable after construction, so it may be shared
// between threads without a lock.
class Generic_logger : nx::com::Interface {
public:
    using Target_factory =
        std::function<std::shared_ptr<target::Dlt>(const std::string& context_id, const std::string& description)>;

    class Factory {
    public:
        // The stored factory; installs the default (a platform logger per
        // context id) first if none is set.
        static Target_factory& get();
        // Replaces the factory for loggers made from now on. Call it before
        // loggers are constructed, never while other threads construct them.
        static void set(Target_factory factory);
    };

    // Context id "DFLT", empty description.
    Generic_logger();
    Generic_logger(const std::string& context_id, const std::string& description);
    ~Generic_logger() override;

    Generic_logger(const Generic_logger&) = default;
    Generic_logger& operator=(const Generic_logger&) = default;

    bool is_enabled(std::uint8_t level) const { return m_target && m_target->is_enabled(level); }
    void log(const std::string& message, std::uint8_t level) const
    {
        if (m_target) {
            m_target->log(message, level);
        }
    }
    const std::shared_ptr<target::Dlt>& get_target() const noexcept { return m_target; }

    // Writes one trace record. The record is rendered (found by argument-
    // dependent lookup of render_incident) only when the level is enabled;
    // rendering never throws.
    template <typename Record>
    void log_incident(std::uint8_t level, const Record& record) const
    {
        if (!is_enabled(level)) {
            return;
        }
        m_target->log(render_incident(record), level);
    }

private:
    std::shared_ptr<target::Dlt> m_target;
};

} // namespace oz::com::log
