#include "DataLayer/SOME_IP_SD/SOME_IP_SD.h"

#include "DataLayer/ByteIO.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Eventgroup.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Service.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Configuration.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv4.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv6.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_LoadBalancing.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Placeholder.h"
#include "DataLayer/SdLog.h"

#include <Poco/BinaryWriter.h>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::EntryType;
using SOME_IP_SD_Types::OptionType;
using sfw_discovery::hex;

SOME_IP_SD::SOME_IP_SD(SOME_IP_SD_Types::MetaData* metaData, uint8_t flags)
    : m_metaData(metaData), m_valid(true), m_flags(flags), m_reserved00(0), m_lengthEntries(0), m_lengthOptions(0)
{
    if (metaData == nullptr) {
        SD_ERROR("SOME_IP_SD: received nullptr as metaData!");
        m_valid = false;
    }
}

bool SOME_IP_SD::areArraysValid() const
{
    if (m_entries.empty() || m_options.empty()) {
        return false;
    }
    for (const auto& entry : m_entries) {
        if (!entry->isValid()) {
            return false;
        }
    }
    for (const auto& option : m_options) {
        if (!option->isValid()) {
            return false;
        }
    }
    return true;
}

bool SOME_IP_SD::overrideFlags(uint8_t flags) { m_flags = flags; return true; }
bool SOME_IP_SD::setFlag(uint8_t mask) { m_flags |= mask; return true; }
bool SOME_IP_SD::unsetFlag(uint8_t mask) { m_flags &= uint8_t(~mask); return true; }
bool SOME_IP_SD::setEntriesLength(uint32_t length) { m_lengthEntries = length; return true; }
bool SOME_IP_SD::setOptionsLength(uint32_t length) { m_lengthOptions = length; return true; }
bool SOME_IP_SD::setEntries(const EntryContainer& entries) { m_entries = entries; return true; }
bool SOME_IP_SD::setOptions(const OptionContainer& options) { m_options = options; return true; }

bool SOME_IP_SD::addEntry(const SOME_IP_SD_Entry::Ptr& entry, bool force)
{
    if (entry.isNull()) {
        SD_WARNING("addEntry: failed due to invalid Entry (nullptr)!");
        return false;
    }
    if (!force && !entry->isValid()) {
        SD_WARNING("addEntry: failed due to invalid Entry!");
        return false;
    }
    const uint64_t sum = uint64_t(m_lengthEntries) + entry->getSize();
    if (sum > 0xFFFFFFFFull) {
        SD_WARNING("addEntry: failed due to too many Entries, consolidated length '" << sum << "' exceeds length field!");
        return false;
    }
    m_entries.push_back(entry);
    m_lengthEntries = uint32_t(sum);
    return true;
}

bool SOME_IP_SD::addOption(const SOME_IP_SD_Option::Ptr& option, bool force)
{
    if (option.isNull()) {
        SD_WARNING("addOption: failed due to invalid Option (nullptr)!");
        return false;
    }
    if (!force && !option->isValid()) {
        SD_WARNING("addOption: failed due to invalid Option!");
        return false;
    }
    const uint64_t sum = uint64_t(m_lengthOptions) + option->getSize();
    if (sum > 0xFFFFFFFFull) {
        SD_WARNING("addOption: failed due to too many Options, consolidated length '" << sum << "' exceeds length field!");
        return false;
    }
    m_options.push_back(option);
    m_lengthOptions = uint32_t(sum);
    return true;
}

std::string SOME_IP_SD::toString(unsigned indent) const
{
    const std::string tabs(indent, '\t');
    std::string text = tabs + "SOME/IP SD: Flags(0x" + hex(m_flags) + "), \n";
    text += tabs + "EntryLength(" + std::to_string(m_lengthEntries) + ")[\n";
    for (const auto& entry : m_entries) {
        text += entry->toString(indent + 1) + "\n";
    }
    text += tabs + "]\n";
    text += tabs + "OptionLength(" + std::to_string(m_lengthOptions) + ")[\n";
    for (const auto& option : m_options) {
        text += option->toString(indent + 1) + "\n";
    }
    return text + tabs + "]";
}

void serialiseEntries(std::ostream& out, const SOME_IP_SD::EntryContainer& entries)
{
    for (const auto& entry : entries) {
        const uint8_t type = entry->getType();
        if (type == EntryType::FIND_SERVICE || type == EntryType::OFFER_SERVICE) {
            if (const auto* service = dynamic_cast<const SOME_IP_SD_Entry_Service*>(entry.get())) {
                out << *service;
                continue;
            }
        } else if (type == EntryType::SUBSCRIBE || type == EntryType::SUBSCRIBE_ACK) {
            if (const auto* group = dynamic_cast<const SOME_IP_SD_Entry_Eventgroup*>(entry.get())) {
                out << *group;
                continue;
            }
        } else {
            SD_ERROR("Failed to serialise Entry due to unknown type '" << SOME_IP_SD_Types::entryTypeText(type) << "'!");
            continue;
        }
        SD_ERROR("Failed to serialise Entry due to type<>implementation mismatch, type='"
            << SOME_IP_SD_Types::entryTypeText(type) << "'!");
    }
}

namespace {

template <typename T>
bool writeAs(std::ostream& out, const SOME_IP_SD_Option& option)
{
    const auto* typed = dynamic_cast<const T*>(&option);
    if (typed == nullptr) {
        return false;
    }
    out << *typed;
    return true;
}

}  // namespace

void serialiseOptions(std::ostream& out, const SOME_IP_SD::OptionContainer& options)
{
    for (const auto& option : options) {
        const uint8_t type = option->getType();
        bool written = false;
        switch (type) {
        case OptionType::CONFIGURATION:
            written = writeAs<SOME_IP_SD_Option_Configuration>(out, *option);
            break;
        case OptionType::LOAD_BALANCING:
            written = writeAs<SOME_IP_SD_Option_LoadBalancing>(out, *option);
            break;
        case OptionType::IP4_ENDPOINT:
        case OptionType::IP4_MULTICAST:
        case OptionType::IP4_SD_ENDPOINT:
            written = writeAs<SOME_IP_SD_Option_IPv4>(out, *option);
            break;
        case OptionType::IP6_ENDPOINT:
        case OptionType::IP6_MULTICAST:
        case OptionType::IP6_SD_ENDPOINT:
            written = writeAs<SOME_IP_SD_Option_IPv6>(out, *option);
            break;
        default:
            SD_ERROR("Failed to serialise Option due to unknown type '" << hex(type, 2) << "'!");
            continue;
        }
        if (!written) {
            SD_ERROR("Failed to serialise Option due to type<>implementation mismatch, type='" << hex(type, 2) << "'!");
        }
    }
}

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD& body)
{
    const std::streampos start = out.tellp();
    Poco::BinaryWriter writer(out, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    writer << body.m_flags;
    writeToStream_UInt24(out, body.m_reserved00, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    writer << body.m_lengthEntries;
    serialiseEntries(out, body.m_entries);
    writer << body.m_lengthOptions;
    serialiseOptions(out, body.m_options);
    const std::streamoff expected = std::streamoff(body.getSize());
    const std::streamoff n = sfw_discovery::written(out, start, expected);
    if (n != expected) {
        SD_ERROR("SOME_IP_SD payload size=" << body.getSize() << ", but " << n << " written by serialisation!");
    }
    return out;
}

std::streamsize deserialiseEntries(std::istream& in, SOME_IP_SD& body, bool& abort)
{
    const uint32_t expected = body.m_lengthEntries;
    if (expected % 16 != 0) {
        SD_DEBUG("SOME_IP_SD header length of entries '" << expected << "' not a multiple of expected size '16'!");
        abort = true;
        return 0;
    }
    if (body.m_metaData->remainingPacketLength < int64_t(expected)) {
        SD_DEBUG("SOME_IP_SD header length of entries error '"
                 << expected << "' expected, but only " << body.m_metaData->remainingPacketLength << " Bytes left!");
        abort = true;
        return 0;
    }
    body.m_lengthEntries = 0;
    std::streamsize read = 0;
    while (read < std::streamsize(expected)) {
        uint8_t type = 0;
        read += sfw_discovery::readBE(in, type);
        SOME_IP_SD_Entry::Ptr entry;
        if (type == EntryType::FIND_SERVICE || type == EntryType::OFFER_SERVICE) {
            SOME_IP_SD_Entry_Service::Ptr service = new SOME_IP_SD_Entry_Service(EntryType::Type_t(type));
            in >> *service;
            entry = service;
        } else if (type == EntryType::SUBSCRIBE || type == EntryType::SUBSCRIBE_ACK) {
            SOME_IP_SD_Entry_Eventgroup::Ptr group = new SOME_IP_SD_Entry_Eventgroup(EntryType::Type_t(type));
            in >> *group;
            entry = group;
        } else if (in) {
            SD_DEBUG("Failed to deserialise Entry due to unknown type 0x'" << hex(type, 2) << "' @ Byte '" << read
                                                                           << "', trying to skip to next Entry!");
            sfw_discovery::skip(in, 15);
        }
        if (in.fail()) {
            SD_DEBUG("Failed to deserialise Entries due to failed reading of inputstream after ~'"
                     << read << "' Byte(s) of Entries!");
            abort = true;
            break;
        }
        if (in.eof()) {
            SD_DEBUG("Failed to deserialise Entries due to prematurely reading EOF after ~'"
                     << read << "' Byte(s) of Entries!");
            abort = true;
            break;
        }
        read += 15;
        if (!entry.isNull() && entry->isValid()) {
            body.addEntry(entry, false);
        } else if (!entry.isNull()) {
            SD_DEBUG("Entry of " << SOME_IP_SD_Types::entryTypeText(entry->getType()) << " @ Byte '" << read
                                 << "' is not valid, left out.");
        }
    }
    if (read > std::streamsize(expected)) {
        SD_DEBUG("Entry deserialisation read '" << read << "', but expected only '" << expected << "' Bytes!");
        abort = true;
    }
    body.m_metaData->remainingPacketLength -= read;
    return read;
}

namespace {

template <typename T>
SOME_IP_SD_Option::Ptr readAs(std::istream& in, T* option)
{
    SOME_IP_SD_Option::Ptr held(option);
    in >> *option;
    return held;
}

}  // namespace

std::streamsize deserialiseOptions(std::istream& in, SOME_IP_SD& body, bool& abort)
{
    const uint32_t expected = body.m_lengthOptions;
    SOME_IP_SD_Types::MetaData& meta = *body.m_metaData;
    if (meta.remainingPacketLength < int64_t(expected)) {
        SD_DEBUG("SOME_IP_SD header length of options error '" << expected << "' expected, but only "
                                                               << meta.remainingPacketLength << " Bytes left!");
        abort = true;
        return 0;
    }
    body.m_lengthOptions = 0;
    std::streamsize result = expected;
    std::streamsize read = 0;
    while (read < std::streamsize(expected)) {
        uint16_t length = 0;
        uint8_t type = 0;
        read += sfw_discovery::readBE(in, length);
        read += sfw_discovery::readBE(in, type);
        if (meta.remainingPacketLength < int64_t(length)) {
            SD_DEBUG("SOME_IP_SD header length of options error '" << expected << "' expected, but only "
                                                                   << meta.remainingPacketLength << " Bytes left!");
            abort = true;
            return read;
        }
        SOME_IP_SD_Option::Ptr option;
        bool placeholder = false;
        if (!in) {
            // The header itself was cut off; reported below.
        } else if (type == OptionType::CONFIGURATION) {
            option = readAs(in, new SOME_IP_SD_Option_Configuration(length));
        } else if (type == OptionType::LOAD_BALANCING) {
            option = readAs(in, new SOME_IP_SD_Option_LoadBalancing());
        } else if (type == OptionType::IP4_ENDPOINT || type == OptionType::IP4_MULTICAST
            || type == OptionType::IP4_SD_ENDPOINT) {
            option = readAs(in, new SOME_IP_SD_Option_IPv4(OptionType::Type_t(type)));
        } else if (type == OptionType::IP6_ENDPOINT || type == OptionType::IP6_MULTICAST
            || type == OptionType::IP6_SD_ENDPOINT) {
            option = readAs(in, new SOME_IP_SD_Option_IPv6(OptionType::Type_t(type)));
        } else {
            SD_DEBUG("Failed to deserialise Option due to unknown type 0x'" << hex(type, 2) << "' @ Byte '" << read
                                                                            << "'! (Adding placeholder instead.)");
            sfw_discovery::skip(in, length);
            option = new SOME_IP_SD_Option_Placeholder(length);
            placeholder = true;
        }
        if (in.fail()) {
            SD_DEBUG("Failed to deserialise Options due to failed reading of inputstream after ~'"
                     << read << "' Byte(s) of Options!");
            abort = true;
            break;
        }
        if (in.eof()) {
            SD_DEBUG("Failed to deserialise Options due to prematurely reading EOF after ~'"
                     << read << "' Byte(s) of Options!");
            abort = true;
            break;
        }
        read += length;
        if (placeholder || option->isValid()) {
            body.addOption(option, placeholder);
        } else {
            SD_DEBUG("Option of type 0x'" << hex(type, 2) << "' @ Byte '" << read << "' is not valid, left out.");
        }
        meta.remainingPacketLength -= int64_t(length) + 3;
    }
    if (read != std::streamsize(expected)) {
        SD_DEBUG("Option deserialisation read '" << read << "', but expected '" << expected << "' Bytes!");
        abort = true;
        result = read;
    }
    return result;
}

std::istream& operator>>(std::istream& in, SOME_IP_SD& body)
{
    if (body.m_metaData == nullptr) {
        // Without the datagram's byte count no read can be bounded.
        body.makeInvalid();
        return in;
    }
    std::streamsize read = sfw_discovery::readBE(in, body.m_flags);
    read += readFromStream_UInt24(in, body.m_reserved00, Poco::BinaryReader::BIG_ENDIAN_BYTE_ORDER);
    read += sfw_discovery::readBE(in, body.m_lengthEntries);
    body.m_metaData->remainingPacketLength -= 8;
    bool abort = false;
    read += deserialiseEntries(in, body, abort);
    if (abort) {
        body.makeInvalid();
    } else {
        read += sfw_discovery::readBE(in, body.m_lengthOptions);
        body.m_metaData->remainingPacketLength -= 4;
        read += deserialiseOptions(in, body, abort);
        if (abort) {
            body.makeInvalid();
        }
    }
    if (read != std::streamsize(body.getSize())) {
        SD_DEBUG("SOME_IP_SD header size>="
                 << body.getSize() << ", but " << read << " read by deserialisation and length fields contain '"
                 << body.m_lengthEntries << "|" << body.m_lengthOptions << "' (Entries|Options)!");
        body.makeInvalid();
    }
    if (in.fail()) {
        SD_DEBUG("Failed to deserialise due to failed reading of inputstream after ~'" << read
                                                                                       << "' Byte(s) of Options!");
        body.makeInvalid();
    }
    if (in.eof()) {
        SD_DEBUG("Failed to deserialise due to prematurely reading EOF after ~'" << read << "' Byte(s) of Options!");
        body.makeInvalid();
    }
    return in;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
