#pragma once

// A dispatcher with the stand-in host's log recorder registered in the log
// slot, the way a host registers its log function before it starts the
// framework.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OEMDispatcher.h"
#include "sfwhost/sfwhost.h"

namespace sfw_host_test {

inline constexpr unsigned wait_ms = 30000;

// True once the thread sleeps (state S in its stat line) within the bound.
inline bool waits_asleep(pid_t tid, std::chrono::milliseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(path);
        std::stringstream line;
        line << in.rdbuf();
        const std::string text = line.str();
        const auto end = text.rfind(')');
        if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S') {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

struct Recorded {
    WeXa_LOG_Levels_t level;
    std::string format;
    std::string text;
};

inline std::vector<Recorded> recorded(sfwhost_log* log)
{
    std::vector<Recorded> out;
    sfwhost_log_record record{};
    for (std::size_t i = 0; sfwhost_log_get(log, i, &record); ++i) {
        out.push_back({record.level, record.format ? record.format : "", record.text ? record.text : ""});
    }
    return out;
}

inline std::vector<std::string> texts(sfwhost_log* log)
{
    std::vector<std::string> out;
    for (const auto& record : recorded(log)) {
        out.push_back(record.text);
    }
    return out;
}

class HostFixture : public ::testing::Test {
protected:
    HostFixture()
        : log(sfwhost_log_create(), &sfwhost_log_destroy), dispatcher(std::make_unique<OEMInterface::OEMDispatcher>())
    {
        EXPECT_EQ(dispatcher->registerCallback(LOG_Message_Callback_ID, log.get(),
                                               reinterpret_cast<const void*>(&sfwhost_log_message)),
                  None);
    }
    ~HostFixture() override { dispatcher.reset(); }

    // The texts delivered once `count` have arrived; fails the test when
    // they do not.
    std::vector<std::string> texts_after(std::size_t count)
    {
        EXPECT_TRUE(sfwhost_log_wait(log.get(), count, wait_ms)) << "waited for " << count << " log texts";
        return texts(log.get());
    }

    // Logs a marker and waits for it: every text queued before it has then
    // been delivered, so what came before is complete.
    std::vector<std::string> texts_until_marker()
    {
        dispatcher->callLogMessage(WeXa_Log_Level_Info, "marker\n");
        for (std::size_t seen = 0; sfwhost_log_wait(log.get(), seen + 1, wait_ms);) {
            auto all = texts(log.get());
            const auto marker = std::find(all.begin(), all.end(), "marker\n");
            if (marker != all.end()) {
                all.erase(marker, all.end());
                return all;
            }
            seen = all.size();
        }
        ADD_FAILURE() << "the marker text never arrived";
        return {};
    }

    std::unique_ptr<sfwhost_log, decltype(&sfwhost_log_destroy)> log;
    std::unique_ptr<OEMInterface::OEMDispatcher> dispatcher;
};

template <typename F>
const void* fn(F f)
{
    return reinterpret_cast<const void*>(f);
}

} // namespace sfw_host_test
