#ifndef SFW_DISCOVERY_DATALAYER_SDSERVICELOOKUP_H
#define SFW_DISCOVERY_DATALAYER_SDSERVICELOOKUP_H

// How the discovery engine describes the records that concern an event, when
// a record matches such a description, and the list scans and text forms
// built on it. Nothing here locks or changes a record: the engine calls it
// with its workload lock held.

#include "DataLayer/SDService.h"

#include <Poco/Nullable.h>

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

namespace Wexa {
namespace ServiceDiscovery {

struct ServiceIdentity {
    SDService::Type::Type_t type = SDService::Type::ANY;
    uint16_t serviceID = SOME_IP_SD_Types::EntryValues::ServiceID_Any;
    uint16_t instanceID = SOME_IP_SD_Types::EntryValues::InstanceID_Any;
    uint8_t majorVersion = SOME_IP_SD_Types::EntryValues::MajorVersion_Any;
    uint32_t minorVersion = SOME_IP_SD_Types::EntryValues::MinorVersion_Any;
    Poco::Nullable<std::string> name;
    Poco::Nullable<std::string> ip;
    Poco::Nullable<uint16_t> port;
    Poco::Nullable<SOME_IP_SD_Types::OptionL4Protocol::L4Protocol_t> l4proto;
};

using ServicesContainer = std::list<SDService::Ptr>;

struct SDServiceLookup {
    // The tests run in field order; the first that fails gives false. An
    // address matches by its text, or as the same address where one side
    // carries no zone (a link-local address with and without its scope id).
    static bool doesServiceMatch(const ServiceIdentity& identityToMatch, const SDService::Ptr& service);
    // Appends the matching records in list order; true when `out_services`
    // is not empty afterwards.
    static bool findServices(
        const ServicesContainer& candidates, const ServiceIdentity& identity, ServicesContainer& out_services);
    // True when this call appended a match to `out_duplicates`.
    static bool getDuplicates(
        const ServicesContainer& services, const ServiceIdentity& identity, ServicesContainer& out_duplicates);
    // The largest of `baseLine` and the records' instance ids.
    static uint16_t findHighestInstanceID(const ServicesContainer& services, uint16_t baseLine);
};

// One line per record: name ": " type " - " state; "nullptr" for an empty entry.
struct ServicesContainer_TypeAndStatePrinter {
    const ServicesContainer& container;
};
// One line per record: "SDService[" type "x" state " w/ TTL(" ttl ")]: " description.
struct ServicesContainer_Printer {
    const ServicesContainer& container;
};

std::ostream& operator<<(std::ostream& out, SDService::Type::Type_t type);
std::ostream& operator<<(std::ostream& out, SDService::State::State_t state);
std::ostream& operator<<(std::ostream& out, const ServicesContainer_TypeAndStatePrinter& printer);
std::ostream& operator<<(std::ostream& out, const ServicesContainer_Printer& printer);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
