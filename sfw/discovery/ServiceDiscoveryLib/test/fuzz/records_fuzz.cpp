// Discovery records from arbitrary datagrams and version texts: a record is
// made from every offer with an IPv6 endpoint and a configuration option or
// refused with InvalidArgumentException, never anything else; a made record
// has a name and versions. Version lists (the bytes after the first zero,
// split at line breaks) make an offer record or are refused the same way.

#include "DataLayer/SDService.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace Wexa::ServiceDiscovery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    SOME_IP_SD_Header message(size);
    in >> message;
    if (message.getSomeIP().isValid() && message.getSomeIP_SD().isValid()) {
        for (size_t n = 0; n < message.getNumOfEntries(); ++n) {
            const auto entryData = message.getEntryData(static_cast<uint16_t>(n));
            const auto entry = entryData.entry.cast<SOME_IP_SD_Entry_Service>();
            SOME_IP_SD_Option_IPv6::Ptr endpoint;
            SOME_IP_SD_Option_Configuration::Ptr configuration;
            for (const auto& option : entryData.options) {
                if (endpoint.isNull()) {
                    endpoint = option.cast<SOME_IP_SD_Option_IPv6>();
                }
                if (configuration.isNull()) {
                    configuration = option.cast<SOME_IP_SD_Option_Configuration>();
                }
            }
            if (entry.isNull() || endpoint.isNull() || configuration.isNull()) {
                continue;
            }
            try {
                SDService record(*entry, *endpoint, *configuration);
                if (record.getWexaDescription().getVersions().empty()) {
                    std::abort();
                }
            } catch (const Poco::InvalidArgumentException&) {
            }
        }
    }

    const size_t zero = input.find('\0');
    if (zero == std::string::npos) {
        return 0;
    }
    WexaServiceDescription description;
    description.setName("fuzz");
    std::istringstream versions(input.substr(zero + 1));
    std::string version;
    while (std::getline(versions, version)) {
        description.addVersion(version);
    }
    try {
        SDService record(description);
        if (record.getConfiguration().count("version") != description.getVersions().size()) {
            std::abort();
        }
    } catch (const Poco::InvalidArgumentException&) {
    }
    return 0;
}
