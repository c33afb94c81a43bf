#pragma once

// The DIDs served by diagnostic extension plug-ins ("DIAGNOSTIC_IDENTIFIER"):
// each configured DID is bound to the object a plug-in made for it and to
// its service instance. Reads and writes of one DID run one at a time
// across all conversations under the DID's mutex in the extension manager;
// one that finds it taken is refused at once, never queued. A cancel takes
// no lock, so it reaches the object while a read or write holds it.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dcm/service_handler/did/did_manager.h"
#include "oz/dm/dcm/uds_message.h"
#include "oz/dm/foundation/extension/extension_manager.h"

namespace oz::dm::dcm::services::did {

class Did_handler_dataidentifier {
public:
    explicit Did_handler_dataidentifier(foundation::extension::Extension_manager& extension_manager)
        : extension_manager(extension_manager)
    {}
    Did_handler_dataidentifier(const Did_handler_dataidentifier&) = delete;
    Did_handler_dataidentifier& operator=(const Did_handler_dataidentifier&) = delete;

    // Configuration only, before init. A DID without an object stays
    // unregistered; a second registration keeps the first instance id.
    void add_did(const Did_config& config);
    void init();
    void shutdown();

    // (code, data record without the DID); the data as the object left it,
    // whatever the code.
    std::pair<Uds_response_code_type, std::vector<std::uint8_t>> read(const Did_config& config, const Meta_info& meta);
    // `payload` is the whole WriteDataByIdentifier request; the object gets
    // the data record behind the service identifier and the DID.
    Uds_response_code_type write(const Did_config& config, const std::vector<std::uint8_t>& payload,
                                 const Meta_info& meta);
    void cancel(const Did_config& config, const Meta_info& meta);

    foundation::extension::Extension_data_identifier* get_extension(std::uint16_t did) const;

private:
    struct Extension_entry {
        std::string service_instance_id;
        foundation::extension::Extension_data_identifier* extension;
    };

    foundation::extension::Extension_manager& extension_manager;
    std::map<std::uint16_t, Extension_entry> extensions;
};

} // namespace oz::dm::dcm::services::did
