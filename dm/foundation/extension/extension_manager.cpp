#include "oz/dm/foundation/extension/extension_manager.h"

#include <stdexcept>
#include <vector>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::foundation::extension {

namespace {

// Registers the objects a plug-in makes for the identifiers it announces;
// an identifier already registered keeps its object and the new one goes
// back to the plug-in at once.
template <typename Object, typename Destroy, typename Construct>
void register_identifiers(const std::uint16_t* identifiers, std::uint16_t count, Construct construct, Destroy destroy,
                          std::map<std::uint16_t, std::unique_ptr<Object, Destroy>>& objects,
                          std::map<std::uint16_t, std::mutex>& mutexes)
{
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t identifier = identifiers[i];
        std::unique_ptr<Object, Destroy> made(construct(identifier), destroy);
        if (!objects.contains(identifier)) {
            objects.emplace(identifier, std::move(made));
        }
        mutexes.try_emplace(identifier);
    }
}

} // namespace

Extension_manager::~Extension_manager()
{
    OZ_DM_LOG_INFO("Extension_manager::~Extension_manager()");
    // The objects' code and their destroy functions live in the plug-ins.
    while (!did_objects.empty()) {
        did_objects.erase(did_objects.begin());
    }
    while (!rid_objects.empty()) {
        rid_objects.erase(rid_objects.begin());
    }
    while (!libraries.empty()) {
        libraries.pop_front();
    }
}

Extension_data_identifier* Extension_manager::find_did_extension(std::uint16_t did)
{
    const auto found = did_objects.find(did);
    return found != did_objects.end() ? found->second.get() : nullptr;
}

Extension_routine_control* Extension_manager::find_extension(std::uint16_t rid)
{
    const auto found = rid_objects.find(rid);
    return found != rid_objects.end() ? found->second.get() : nullptr;
}

std::mutex* Extension_manager::find_did_mutex(std::uint16_t did)
{
    const auto found = did_mutexes.find(did);
    return found != did_mutexes.end() ? &found->second : nullptr;
}

std::mutex* Extension_manager::find_rid_mutex(std::uint16_t rid)
{
    const auto found = rid_mutexes.find(rid);
    return found != rid_mutexes.end() ? &found->second : nullptr;
}

void Extension_manager::stop_rid_extensions()
{
    for (auto& [rid, object] : rid_objects) {
        if (object) {
            object->stop();
        }
    }
}

void Extension_manager::set_config(nlohmann::json& section)
{
    nlohmann::json& paths = section["extensions"];
    std::vector<const nlohmann::json*> elements;
    if (paths.is_string()) {
        elements.push_back(&paths);
    } else if (!paths.is_null()) {
        for (const auto& element : paths) {
            elements.push_back(&element);
        }
    }
    for (const nlohmann::json* element : elements) {
        // A non-string entry stops here; plug-ins loaded so far stay loaded.
        const std::string path = element->get<std::string>();
        OZ_DM_LOG_INFO("Extension_manager: Loading diagnostic extension: " + path);
        try {
            libraries.emplace_back(path);
        } catch (const std::invalid_argument& error) {
            OZ_DM_LOG_ERROR(std::string("Extension_manager::set_config: ") + error.what());
            continue;
        }
        // A missing entry point leaves set_config with the plug-in kept and
        // what it registered so far.
        const Extension_dl& library = libraries.back();
        std::uint16_t count = 0;
        const std::uint16_t* dids = library.get_did_info()(&count);
        if (count != 0) {
            register_identifiers(dids, count, library.construct_extension_did(), library.destroy_extension_did(),
                                 did_objects, did_mutexes);
        }
        count = 0;
        const std::uint16_t* rids = library.get_rid_info()(&count);
        if (count != 0) {
            register_identifiers(rids, count, library.construct_extension_rid(), library.destroy_extension_rid(),
                                 rid_objects, rid_mutexes);
        }
    }
}

} // namespace oz::dm::foundation::extension
