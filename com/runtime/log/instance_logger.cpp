#include "oz/com/log/instance_logger.h"

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "nx/service_log_context.h"

namespace oz::com::log {

namespace {

using Instance_key = std::pair<nx::com::runtime::Service_id, nx::com::runtime::Instance_id>;

std::mutex& table_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

Generic_logger& instance_logger(const nx::com::runtime::Service_id& service_id,
                                const nx::com::runtime::Instance_id& instance_id)
{
    std::lock_guard<std::mutex> lock(table_mutex());
    // Entries are never removed, nor is the table destroyed: the references
    // handed out stay valid, also for the ports that still log on other
    // threads while exit() runs.
    static auto* const table = new std::map<Instance_key, Generic_logger>;
    Instance_key key{service_id, instance_id};
    auto found = table->find(key);
    if (found == table->end()) {
        // Made before insertion, so a failing factory leaves no empty entry.
        Generic_logger logger(nx::service_log_context::get_context_id(service_id.to_string(), instance_id.to_string()),
                              "");
        found = table->emplace(std::move(key), std::move(logger)).first;
    }
    return found->second;
}

} // namespace oz::com::log
