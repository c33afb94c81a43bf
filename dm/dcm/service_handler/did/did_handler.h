#pragma once

// The one entry through which the ReadDataByIdentifier and
// WriteDataByIdentifier handlers reach data identifiers: the access check of
// a DID against service table 1, and its read, write and cancel through
// whoever serves it (an application's GenericUDSService, or an extension
// plug-in's object under a per-DID try-lock). No lock of its own: the
// configuration is immutable once read, and the DID a conversation is
// working on lives in that conversation's context.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dcm/acceptance/acceptance.h"
#include "dcm/app_interface/app_interface_factory.h"
#include "dcm/service_handler/context.h"
#include "dcm/service_handler/did/did_handler_dataidentifier.h"
#include "dcm/service_handler/did/did_manager.h"
#include "oz/dm/foundation/extension/extension_manager.h"

namespace oz::dm::dcm::services::did {

struct Did_details {
    std::uint8_t sid{};
    std::uint16_t did{};
};

using Did_context = service_handler::context::Service_context<Did_details>;
using Did_data = std::pair<Uds_response_code_type, std::vector<std::uint8_t>>;

class Did_handler_generic {
public:
    explicit Did_handler_generic(app_interface::App_interface_factory& factory) : factory(factory) {}
    void add_did(const Did_config& config);
    void init();
    void shutdown();
    // The application answers with the DID (echo) and the data record; the
    // data record alone is returned.
    Did_data read(const Did_config& config, const Meta_info& meta, const Did_context& context);
    Uds_response_code_type write(const Did_config& config, const std::vector<std::uint8_t>& request,
                                 const Meta_info& meta, const Did_context& context);
    void cancel(const Did_config& config, const Meta_info& meta);

private:
    app_interface::Generic_uds_service_interface* get_interface(const Did_config& config);

    app_interface::App_interface_factory& factory;
    std::map<std::string, std::unique_ptr<app_interface::Generic_uds_service_interface>> interfaces;
};

class Did_handler {
public:
    Did_handler(app_interface::App_interface_factory& factory, foundation::extension::Extension_manager& extensions)
        : generic_handler(factory), extension_handler(extensions), extension_manager(extensions)
    {}
    virtual ~Did_handler() = default;
    Did_handler(const Did_handler&) = delete;
    Did_handler& operator=(const Did_handler&) = delete;

    void set_config(const nlohmann::json& dcm);
    void set_service_table(const Service_table& table) { service_table = &table; }
    void init()
    {
        generic_handler.init();
        extension_handler.init();
    }
    void shutdown()
    {
        generic_handler.shutdown();
        extension_handler.shutdown();
    }

    // 0 allowed; 0x31 for a DID (or a service) that table 1 does not allow
    // in the session, 0x33 for the level, else the DID's formula.
    virtual Uds_response_code_type check_did_access(std::uint8_t sid, std::uint16_t did, std::uint8_t session,
                                                    std::uint8_t level, conversation::Conversation& conversation,
                                                    const app_interface::Context& context,
                                                    acceptance::Acceptance& acceptance);
    virtual Did_data read(std::uint16_t did, const Meta_info& meta, Did_context& context);
    Uds_response_code_type write(std::uint16_t did, const std::vector<std::uint8_t>& request, const Meta_info& meta,
                                 Did_context& context);
    void cancel(const Meta_info& meta, Did_context& context);

    const Did_manager& get_did_manager() const { return did_manager; }

private:
    Did_manager did_manager;
    Did_handler_generic generic_handler;
    Did_handler_dataidentifier extension_handler;
    foundation::extension::Extension_manager& extension_manager;
    const Service_table* service_table = nullptr;
};

} // namespace oz::dm::dcm::services::did
