#include "dcm/service_handler/read_dtc_information/subfunctions/dem_request.h"

#include <thread>

namespace oz::dm::dcm::service_handler::read_dtc_information::subfunctions {

Abandoned_requests::~Abandoned_requests()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::lock_guard lock(mutex);
    for (;;) {
        prune_locked();
        if (entries.empty() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& entry : entries) {
        // Deliberately left allocated: the event manager still holds it.
        new std::shared_ptr<void>(std::move(entry.state));
    }
}

void Abandoned_requests::keep(std::shared_ptr<void> state, std::function<bool()> is_ready)
{
    std::lock_guard lock(mutex);
    prune_locked();
    entries.push_back({std::move(state), std::move(is_ready)});
}

void Abandoned_requests::prune_locked()
{
    std::erase_if(entries, [](const Entry& entry) { return entry.is_ready(); });
}

} // namespace oz::dm::dcm::service_handler::read_dtc_information::subfunctions
