#pragma once

// A host dispatcher published in the process-wide locator, with the
// stand-in host's log recorder in its log slot, as a host process sets it up
// before it starts the framework.

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"
#include "sfwhost/sfwhost.h"

#include <memory>
#include <string>
#include <vector>

namespace sfw_util_test {

struct Host_line {
    WeXa_LOG_Levels_t level;
    std::string text;
};

class Published_host {
public:
    Published_host() : m_log(sfwhost_log_create()), m_dispatcher(new OEMInterface::OEMDispatcher)
    {
        m_dispatcher->registerCallback(LOG_Message_Callback_ID, m_log,
                                       reinterpret_cast<const void*>(&sfwhost_log_message));
        ApplicationServices::registerService(m_dispatcher);
        // The log worker drops what arrives before its thread runs; a host
        // starts the framework only once its dispatcher takes log texts.
        for (int i = 0; i < 3000 && sfwhost_log_count(m_log) == 0; ++i) {
            m_dispatcher->callLogMessage(WeXa_Log_Level_Debug, "host log ready");
            sfwhost_log_wait(m_log, 1, 10);
        }
    }
    ~Published_host()
    {
        ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
        m_dispatcher = nullptr;
        sfwhost_log_destroy(m_log);
    }
    Published_host(const Published_host&) = delete;
    Published_host& operator=(const Published_host&) = delete;

    OEMInterface::OEMDispatcher& dispatcher() { return *m_dispatcher; }

    // Every delivered line so far whose text contains `fragment`.
    std::vector<Host_line> lines_with(const std::string& fragment)
    {
        std::vector<Host_line> found;
        sfwhost_log_record record{};
        for (size_t i = 0; sfwhost_log_get(m_log, i, &record); ++i) {
            std::string text = record.text != nullptr ? record.text : "";
            if (text.find(fragment) != std::string::npos) {
                found.push_back({record.level, text});
            }
        }
        return found;
    }

    // Waits (bounded) until `count` lines with `fragment` were delivered.
    std::vector<Host_line> wait_for(const std::string& fragment, size_t count = 1)
    {
        for (int i = 0; i < 3000; ++i) {
            auto found = lines_with(fragment);
            if (found.size() >= count) {
                return found;
            }
            sfwhost_log_wait(m_log, sfwhost_log_count(m_log) + 1, 10);
        }
        return lines_with(fragment);
    }

private:
    sfwhost_log* m_log;
    Poco::SharedPtr<OEMInterface::OEMDispatcher> m_dispatcher;
};

}  // namespace sfw_util_test
