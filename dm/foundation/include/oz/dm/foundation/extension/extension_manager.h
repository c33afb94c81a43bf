#pragma once

// Loads the diagnostic extension plug-ins named in the "dcm" section and
// keeps, per data identifier (DID) and routine identifier (RID) they
// announce, the object that serves it and one mutex that serialises
// requests to it. The plug-in loaded first keeps an identifier. Filled once
// during start-up and read-only afterwards, so lookups take no lock.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "oz/dm/foundation/extension/extension_dl.h"

namespace oz::dm::foundation::extension {

class Extension_manager {
public:
    Extension_manager() = default;
    // Destroys every object through its own plug-in, then closes the
    // plug-ins in load order.
    virtual ~Extension_manager();
    Extension_manager(const Extension_manager&) = delete;
    Extension_manager& operator=(const Extension_manager&) = delete;

    virtual Extension_data_identifier* find_did_extension(std::uint16_t did);
    virtual Extension_routine_control* find_extension(std::uint16_t rid);
    virtual std::mutex* find_did_mutex(std::uint16_t did);
    virtual std::mutex* find_rid_mutex(std::uint16_t rid);

    // Ends the service search of every routine object.
    void stop_rid_extensions();

    // Loads the plug-ins of "extensions" (array, single string or null). A
    // plug-in that cannot be opened is logged and skipped; a non-string entry
    // or a missing entry point leaves as an exception.
    void set_config(nlohmann::json& section);

private:
    std::list<Extension_dl> libraries;
    std::map<std::uint16_t, std::unique_ptr<Extension_data_identifier, Destroy_did>> did_objects;
    std::map<std::uint16_t, std::unique_ptr<Extension_routine_control, Destroy_rid>> rid_objects;
    std::map<std::uint16_t, std::mutex> did_mutexes;
    std::map<std::uint16_t, std::mutex> rid_mutexes;
};

} // namespace oz::dm::foundation::extension
