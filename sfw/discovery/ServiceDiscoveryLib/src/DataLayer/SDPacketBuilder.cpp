/*
 * Turns a service record into one complete message to send, and sorts the options of a received
 * entry into typed slots. When sending, the option runs set on the entry must match the order in
 * which options are added. When receiving, an option list is accepted only if the mandatory kinds
 * are there and each option found a slot of its own, so duplicates and unknown kinds make the
 * whole list fail.
 */
#include "DataLayer/SDPacketBuilder.h"

#include "DataLayer/SdLog.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::EntryType;
using SOME_IP_SD_Types::OptionType;

// ANNOUNCED and DISCOVERED records become an offer, WANTED ones a find, and other types are
// refused. A Poco exception raised on the way, also by `nextSessionID`, is logged and replaced by
// one RuntimeException, so the cause is found only in the log.
SOME_IP_SD_Header SDPacketBuilder::createSDPacket(
    const SDService::Ptr& service, const std::function<uint16_t()>& nextSessionID)
{
    try {
        SOME_IP_SD_Header message(0);
        if (service.isNull()) {
            throw Poco::NullPointerException("no record");
        }
        const SDService::Type::Type_t type = service->getType();
        const bool offer = type == SDService::Type::ANNOUNCED || type == SDService::Type::DISCOVERED;
        if (!offer && type != SDService::Type::WANTED) {
            throw Poco::InvalidArgumentException("record type cannot be sent");
        }
        SOME_IP_SD_Entry::Ptr entry = new SOME_IP_SD_Entry_Service(
            SOME_IP_SD_Entry::CommonFields(offer ? EntryType::OFFER_SERVICE : EntryType::FIND_SERVICE,
                service->getServiceId(), service->getInstanceId(), service->getMajorVersion(), service->getTTL()),
            service->getMinorVersion());
        // The option runs are set on `entry` after this call, so the message has to hold this same
        // object and not a copy of it.
        message.addEntry(entry);
        if (offer) {
            const WexaServiceDescription& description = service->getWexaDescription();
            // A run is (first index, count). The endpoint added first is index 0 and forms the
            // first run; the configuration added after it is index 1 and forms the second.
            // Swapping the addOption calls would make the runs point at the wrong options.
            entry->setFstOptionRun(OptionRun(0, 1));
            // From the address bytes, not its text: Poco writes some
            // addresses of ::/96 as "::", which would send the wildcard.
            const Poco::Net::IPAddress& address = description.getIpAddress();
            if (address.family() != Poco::Net::IPAddress::IPv6) {
                throw Poco::InvalidArgumentException("endpoint is not IPv6: " + address.toString());
            }
            message.addOption(new SOME_IP_SD_Option_IPv6(OptionType::IP6_ENDPOINT,
                static_cast<const uint8_t*>(address.addr()), description.getPort(), description.getL4Proto()));
            entry->setSndOptionRun(OptionRun(1, 1));
        } else {
            // A find carries no endpoint, so the configuration is option 0 here.
            entry->setSndOptionRun(OptionRun(0, 1));
        }
        message.addOption(new SOME_IP_SD_Option_Configuration(service->getConfiguration()));
        // One record is one message: what does not fit a datagram is refused
        // whole, never cut.
        if (message.getSize() > MaxDatagramSize) {
            throw Poco::RangeException("message of " + std::to_string(message.getSize()) + " bytes exceeds "
                + std::to_string(MaxDatagramSize));
        }
        // Asked for last, so a refused record uses up no session number.
        message.setSessionID(nextSessionID());
        return message;
    } catch (const Poco::Exception& e) {
        SD_ERROR("Failed to create SD packet - " << e.name() << ": " << e.message());
        throw Poco::RuntimeException("Failed to create SD packet");
    }
}

namespace {

// In the order of `filled` in extractOfferServiceOptions, which shares its index with this table.
const char* const slotNames[] = {" IPv4 Option", " IPv6 Option", " Configuration Option", " LoadBalancing Option"};

// Takes the option only if the slot is still empty and the option is of the slot's kind; the cast
// gives null for another kind or a null option, which leaves the slot empty. False tells the
// caller to try the next slot.
template <typename T>
bool fill(Poco::SharedPtr<T>& slot, const SOME_IP_SD_Option::Ptr& option)
{
    if (!slot.isNull()) {
        return false;
    }
    slot = option.cast<T>();
    return !slot.isNull();
}

}  // namespace

bool SDPacketBuilder::extractOfferServiceOptions(const std::vector<SOME_IP_SD_Option::Ptr>& serviceOptions,
    SOME_IP_SD_Option_IPv4::Ptr& out_ip4OptionPtr, SOME_IP_SD_Option_IPv6::Ptr& out_ip6OptionPtr,
    SOME_IP_SD_Option_Configuration::Ptr& out_configurationOptionPtr,
    SOME_IP_SD_Option_LoadBalancing::Ptr& out_loadBalancingOptionPtr)
{
    const size_t n = serviceOptions.size();
    if (n < 2 || n > 4) {
        SD_DEBUG("Failed to handle OFFER_SERVICE due to invalid amount of Options: " << n << "/[1-4]!");
        return false;
    }
    for (const auto& option : serviceOptions) {
        // The || chain stops at the first slot that takes the option. One that fits nowhere is
        // dropped here and shows up later as a count below `n`.
        fill(out_ip4OptionPtr, option) || fill(out_ip6OptionPtr, option) || fill(out_configurationOptionPtr, option)
            || fill(out_loadBalancingOptionPtr, option);
    }
    const bool filled[] = {!out_ip4OptionPtr.isNull(), !out_ip6OptionPtr.isNull(),
        !out_configurationOptionPtr.isNull(), !out_loadBalancingOptionPtr.isNull()};
    size_t f = 0;
    for (bool slot : filled) {
        f += slot ? 1 : 0;
    }
    // IPv6 endpoint and configuration are mandatory, IPv4 and load balancing optional. With two
    // IPv6 options and a configuration, f is 2 and n is 3, so the offer is refused. The slots are
    // not cleared on failure, and one already filled by the caller would be counted, so pass empty
    // pointers and ignore them after false.
    if (filled[1] && filled[2] && f == n) {
        return true;
    }
    SD_DEBUG("Failed to handle OFFER_SERVICE due to invalid Option types! (Found " << f << "/" << n << " Options)");
    std::string found;
    for (size_t i = 0; i < 4; ++i) {
        if (filled[i]) {
            found += slotNames[i];
        }
    }
    SD_LOG(Poco::Message::PRIO_TRACE, "Trace: Found Options:" << found);
    return false;
}

bool SDPacketBuilder::extractFindServiceOptions(const std::vector<SOME_IP_SD_Option::Ptr>& serviceOptions,
    SOME_IP_SD_Option_Configuration::Ptr& out_configurationOptionPtr,
    SOME_IP_SD_Option_LoadBalancing::Ptr& out_loadBalancingOptionPtr)
{
    const size_t n = serviceOptions.size();
    if (n != 1 && n != 2) {
        SD_DEBUG("Failed to handle FIND_SERVICE due to invalid amount of Options: " << n << "/[1-2]!");
        return false;
    }
    for (const auto& option : serviceOptions) {
        fill(out_configurationOptionPtr, option) || fill(out_loadBalancingOptionPtr, option);
    }
    const size_t f = (out_configurationOptionPtr.isNull() ? 0 : 1) + (out_loadBalancingOptionPtr.isNull() ? 0 : 1);
    // The configuration is mandatory. Two configurations give f = 1 and n = 2 and fail, as does an
    // endpoint option, which has no slot here.
    if (!out_configurationOptionPtr.isNull() && f == n) {
        return true;
    }
    SD_DEBUG("Failed to handle FIND_SERVICE due to invalid Option types!");
    return false;
}

// Throws on a null entry or option; with a null option, the text before it has already been
// written to the stream.
std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Header::EntryData& data)
{
    if (data.entry.isNull()) {
        throw Poco::NullPointerException();
    }
    out << data.entry->toString(0) << " | [";
    for (const auto& option : data.options) {
        if (option.isNull()) {
            throw Poco::NullPointerException();
        }
        out << " " << option->toString(0);
    }
    return out << "]";
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
