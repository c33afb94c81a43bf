/*
 * Replays scripted shutdown requests into a registered callback. Registration takes the script
 * from the environment and runs it on a thread the handler owns, or on the caller's own thread in
 * inline mode, appending each answer to a report file when one is named. The two exported C
 * functions create and delete the handler, and each can be compiled out.
 */
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "oz/dm/foundation/shutdown/shutdown_handler.h"

namespace {

using namespace oz::dm::foundation::shutdown;

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class Test_shutdown_handler final : public Shutdown_handler {
public:
    ~Test_shutdown_handler() override
    {
        // Destroying a joinable std::thread ends the process, so a replay under way finishes
        // first.
        if (requests.joinable()) {
            requests.join();
        }
    }

    void register_callback(Shutdown_callback callback) override
    {
        if (requests.joinable()) {
            requests.join();
        }
        // Both variables are read on the registering thread, so later changes to the environment
        // do not affect this replay.
        auto plan = [callback = std::move(callback), plan = environment("NX_SHUTDOWN_REQUESTS"),
                     report = environment("NX_SHUTDOWN_REPORT")] {
            std::istringstream words(plan);
            for (std::string word; words >> word;) {
                const auto slash = word.find('/');
                if (slash == std::string::npos) {
                    continue;
                }
                // For the word `2/1` the slash is at index 1, giving type 2 and component 1.
                const auto type = static_cast<Shutdown_type>(std::stoi(word.substr(0, slash)));
                const auto component = static_cast<Shutdown_component>(std::stoi(word.substr(slash + 1)));
                const auto result = callback(type, component);
                if (!report.empty()) {
                    // Opened and closed for each request, so one answer is written out before the
                    // next callback starts.
                    std::ofstream(report, std::ios::app) << word << " -> " << static_cast<int>(result) << std::endl;
                }
            }
        };
        if (!environment("NX_SHUTDOWN_INLINE").empty()) {
            plan();
            return;
        }
        requests = std::thread(std::move(plan));
    }

    std::uint16_t version() override
    {
        const std::string text = environment("NX_SHUTDOWN_VERSION");
        // Unset: the interface's own answer, as a library that does not
        // override it gives.
        return text.empty() ? Shutdown_handler::version() : static_cast<std::uint16_t>(std::stoi(text));
    }

private:
    std::thread requests;
};

} // namespace

#ifndef NX_SHUTDOWN_WITHOUT_CREATE
extern "C" Shutdown_handler* create() { return new Test_shutdown_handler; }
#endif

#ifndef NX_SHUTDOWN_WITHOUT_DESTROY
extern "C" void destroy(Shutdown_handler* handler) { delete handler; }
#endif
