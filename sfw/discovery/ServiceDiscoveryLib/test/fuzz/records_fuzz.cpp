// Discovery records from arbitrary datagrams and version texts: a record is
// made from every offer with an IPv6 endpoint and a configuration option or
// refused with InvalidArgumentException, never anything else; a made record
// has a name and versions, and the offer built from it again reads back
// into a record of the same name, versions, endpoint and configuration. Version lists (the bytes after the first zero,
// split at line breaks) make an offer record or are refused the same way.

#include "DataLayer/SDPacketBuilder.h"
#include "DataLayer/SDService.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace Wexa::ServiceDiscovery;

namespace {

void rebuilt(const SDService::Ptr& record)
{
    std::string wire;
    try {
        std::ostringstream out;
        out << SDPacketBuilder::createSDPacket(record, [] { return uint16_t(1); });
        wire = out.str();
    } catch (const Poco::RuntimeException&) {
        return;  // larger than a datagram
    }
    std::istringstream in(wire);
    SOME_IP_SD_Header message(wire.size());
    in >> message;
    const auto data = message.getEntryData(0);
    if (!message.getSomeIP_SD().isValid() || data.options.size() != 2) {
        std::abort();
    }
    const SDService back(*data.entry.cast<SOME_IP_SD_Entry_Service>(), *data.options[0].cast<SOME_IP_SD_Option_IPv6>(),
        *data.options[1].cast<SOME_IP_SD_Option_Configuration>());
    const WexaServiceDescription& a = record->getWexaDescription();
    const WexaServiceDescription& b = back.getWexaDescription();
    if (a.getName() != b.getName() || a.getVersions() != b.getVersions() || a.getPort() != b.getPort()
        || a.getIpAddress() != b.getIpAddress() || a.getUri() != b.getUri()
        || data.options[1].cast<SOME_IP_SD_Option_Configuration>()->getConfigurationPairs()
            != record->getConfiguration()) {
        std::abort();
    }
}

}  // namespace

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
                SDService::Ptr record = new SDService(*entry, *endpoint, *configuration);
                if (record->getWexaDescription().getVersions().empty()) {
                    std::abort();
                }
                record->setType(SDService::Type::DISCOVERED);
                record->setConfiguration(configuration->getConfigurationPairs());
                rebuilt(record);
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
