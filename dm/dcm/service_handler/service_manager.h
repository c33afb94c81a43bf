#pragma once

// Turns an accepted request into work: one handler per configured service
// identifier (key 255: the not-supported handler), the service tables and a
// pool of workers. A request task runs the handler's prepare_context,
// execute and finish_request for the conversation's current request; it
// catches everything a handler throws, answers 0x10 and always ends the
// request, so that a faulty handler never leaves a tester bound for ever.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dcm/app_interface/app_interface_factory.h"
#include "dcm/conversation/conversation.h"
#include "dcm/service_config.h"
#include "dcm/service_handler/did/did_handler.h"
#include "dcm/service_handler/service_handler_factory.h"
#include "dcm/service_handler/service_manager_types.h"
#include "oz/dm/foundation/extension/extension_manager.h"
#include "oz/dm/foundation/thread_pool.h"

namespace oz::dm::dcm::service_handler {

class Service_manager {
public:
    explicit Service_manager(app_interface::App_interface_factory& factory);
    virtual ~Service_manager();

    void set_dem_interface(dem::Diagnostic_request_dcm_dem_interface* dem) { resources.dem_interface = dem; }
    void set_persistency(foundation::persistency::Persistency_interface* p) { resources.persistency = p; }
    // Reads the "dcm" section, registers the handlers, starts the workers.
    void set_config(nlohmann::json& dcm);
    virtual void schedule_service(conversation::Conversation& conversation);
    void retention();
    void shutdown();

    interfaces::Service_handler_if* find_service_handler(std::uint8_t sid, std::uint8_t table_id);
    const services::Service_table& get_service_table(std::uint8_t table_id) const
    {
        return service_tables.at(table_id);
    }
    services::did::Did_handler& get_did_handler() { return did_handler; }
    const std::map<std::uint8_t, services::Security_level_config>& get_security_levels() const
    {
        return security_levels;
    }

private:
    void register_service_handler(std::uint8_t sid, const std::string& class_name, const nlohmann::json& dcm);
    void register_service_handlers(const nlohmann::json& dcm);
    void run_request(interfaces::Service_handler_if* handler, conversation::Conversation& conversation,
                     std::uint8_t sid, std::uint64_t generation);

    std::map<std::uint8_t, std::string> service_instances;
    std::map<std::uint8_t, services::Service_table> service_tables;
    std::map<std::uint16_t, std::string> rid_instances;
    std::map<std::uint16_t, services::Rid_length_properties> rids_length_properties;
    std::map<std::uint8_t, std::unique_ptr<interfaces::Service_handler_if>> handlers;
    std::map<std::uint8_t, std::string> generic_service_instances;
    foundation::Thread_pool<std::function<void()>> thread_pool;
    std::map<std::uint8_t, services::Security_level_config> security_levels;
    foundation::extension::Extension_manager extension_manager;
    Service_handler_factory handler_factory;
    app_interface::App_interface_factory& app_interface_factory;
    services::did::Did_handler did_handler;
    Handler_resources resources;
};

} // namespace oz::dm::dcm::service_handler
