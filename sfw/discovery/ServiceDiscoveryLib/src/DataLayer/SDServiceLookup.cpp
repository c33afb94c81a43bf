#include "DataLayer/SDServiceLookup.h"

#include "DataLayer/SdLog.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>

#include <algorithm>
#include <cstring>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::EntryValues;

namespace {

bool sameAddress(const std::string& wanted, const Poco::Net::IPAddress& address)
{
    if (wanted == address.toString()) {
        return true;
    }
    Poco::Net::IPAddress parsed;
    if (!Poco::Net::IPAddress::tryParse(wanted, parsed) || parsed.family() != address.family()
        || parsed.length() != address.length()) {
        return false;
    }
    if (std::memcmp(parsed.addr(), address.addr(), address.length()) != 0) {
        return false;
    }
    return parsed.scope() == address.scope() || parsed.scope() == 0 || address.scope() == 0;
}

const SDService& checked(const SDService::Ptr& service)
{
    if (service.isNull()) {
        throw Poco::NullPointerException();
    }
    return *service;
}

}  // namespace

bool SDServiceLookup::doesServiceMatch(const ServiceIdentity& id, const SDService::Ptr& service)
{
    const SDService& record = checked(service);
    const WexaServiceDescription& description = record.getWexaDescription();
    if (id.type != SDService::Type::ANY && id.type != record.getType()) {
        return false;
    }
    if (id.serviceID == EntryValues::ServiceID_Non_SOMEIP_SD) {
        if (id.name.isNull() || id.name.value() != description.getName()) {
            return false;
        }
    } else if (id.serviceID != EntryValues::ServiceID_Any && id.serviceID != record.getServiceId()) {
        return false;
    }
    if (id.instanceID != EntryValues::InstanceID_Any && id.instanceID != record.getInstanceId()) {
        return false;
    }
    if (id.majorVersion != EntryValues::MajorVersion_Any && id.majorVersion != record.getMajorVersion()) {
        return false;
    }
    if (id.minorVersion != EntryValues::MinorVersion_Any && id.minorVersion != record.getMinorVersion()) {
        return false;
    }
    if (!id.name.isNull() && id.name.value() != description.getName()) {
        return false;
    }
    if (!id.ip.isNull() && !sameAddress(id.ip.value(), description.getIpAddress())) {
        return false;
    }
    if (!id.port.isNull() && id.port.value() != description.getPort()) {
        return false;
    }
    return id.l4proto.isNull() || id.l4proto.value() == description.getL4Proto();
}

bool SDServiceLookup::findServices(
    const ServicesContainer& candidates, const ServiceIdentity& identity, ServicesContainer& out_services)
{
    SD_LOG(Poco::Message::PRIO_TRACE,
        "Trace: SDStateMachine::unsafe_findServices (candidates: " << candidates.size() << ")");
    for (const SDService::Ptr& candidate : candidates) {
        if (doesServiceMatch(identity, candidate)) {
            out_services.push_back(candidate);
        }
    }
    return !out_services.empty();
}

bool SDServiceLookup::getDuplicates(
    const ServicesContainer& services, const ServiceIdentity& identity, ServicesContainer& out_duplicates)
{
    const size_t before = out_duplicates.size();
    findServices(services, identity, out_duplicates);
    return out_duplicates.size() > before;
}

uint16_t SDServiceLookup::findHighestInstanceID(const ServicesContainer& services, uint16_t baseLine)
{
    uint16_t highest = baseLine;
    for (const SDService::Ptr& service : services) {
        highest = std::max(highest, checked(service).getInstanceId());
    }
    return highest;
}

std::ostream& operator<<(std::ostream& out, SDService::Type::Type_t type)
{
    static const char* const names[] = {"NONE", "WANTED", "ANNOUNCED", "DISCOVERED", "ANY"};
    const unsigned value = static_cast<unsigned>(type);
    return value < 5 ? out << names[value] : out << "UNKNOWN 0x" << sfw_discovery::hex(value);
}

std::ostream& operator<<(std::ostream& out, SDService::State::State_t state)
{
    static const char* const names[] = {
        "ONCE", "INITIAL_WAIT_PHASE", "REPETITION_PHASE", "MAIN_PHASE", "SHUTDOWN_PHASE", "REMOVED"};
    const unsigned value = static_cast<unsigned>(state);
    return value < 6 ? out << names[value] : out << "UNKNOWN 0x" << sfw_discovery::hex(value);
}

std::ostream& operator<<(std::ostream& out, const ServicesContainer_TypeAndStatePrinter& printer)
{
    for (const SDService::Ptr& service : printer.container) {
        if (service.isNull()) {
            out << "nullptr\n";
        } else {
            out << service->getWexaDescription().getName() << ": " << service->getType() << " - "
                << service->getState() << "\n";
        }
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const ServicesContainer_Printer& printer)
{
    for (const SDService::Ptr& service : printer.container) {
        if (service.isNull()) {
            out << "nullptr\n";
        } else {
            out << "SDService[" << service->getType() << "x" << service->getState() << " w/ TTL(" << service->getTTL()
                << ")]: " << service->getWexaDescription() << "\n";
        }
    }
    return out;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
