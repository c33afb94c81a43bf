#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"

#include "DataLayer/SdLog.h"

namespace Wexa {
namespace ServiceDiscovery {

using sfw_discovery::hex;

SOME_IP_SD_Header::SOME_IP_SD_Header(size_t serialInputSize)
    : m_metaData(static_cast<int64_t>(serialInputSize))
    , m_someIP(&m_metaData)
    , m_someIP_SD(&m_metaData, SOME_IP_SD::REBOOT | SOME_IP_SD::UNICAST | SOME_IP_SD::EIDCF)
{
}

SOME_IP_SD_Header::SOME_IP_SD_Header(SOME_IP_SD_Header&& other) noexcept
    : m_metaData(other.m_metaData), m_someIP(std::move(other.m_someIP)), m_someIP_SD(std::move(other.m_someIP_SD))
{
    repoint();
}

SOME_IP_SD_Header& SOME_IP_SD_Header::operator=(SOME_IP_SD_Header&& other) noexcept
{
    if (this != &other) {
        m_metaData = other.m_metaData;
        m_someIP = std::move(other.m_someIP);
        m_someIP_SD = std::move(other.m_someIP_SD);
        repoint();
    }
    return *this;
}

void SOME_IP_SD_Header::repoint()
{
    m_someIP.m_metaData = &m_metaData;
    m_someIP_SD.m_metaData = &m_metaData;
}

void SOME_IP_SD_Header::updateLength()
{
    m_someIP.setLength(static_cast<uint32_t>(m_someIP_SD.getSize() + 8));
}

void SOME_IP_SD_Header::setSessionID(uint16_t id)
{
    m_someIP.setSessionID(id);
}

bool SOME_IP_SD_Header::addEntry(const SOME_IP_SD_Entry::Ptr& entry, bool force)
{
    const bool added = m_someIP_SD.addEntry(entry, force);
    updateLength();
    return added;
}

bool SOME_IP_SD_Header::addOption(const SOME_IP_SD_Option::Ptr& option, bool force)
{
    const bool added = m_someIP_SD.addOption(option, force);
    updateLength();
    return added;
}

void SOME_IP_SD_Header::extractOptionRun(OptionRun run, std::vector<SOME_IP_SD_Option::Ptr>& out) const
{
    const auto& options = m_someIP_SD.getOptions();
    for (unsigned i = 0; i < run.second; ++i) {
        const size_t index = size_t(run.first) + i;
        if (index < options.size()) {
            out.push_back(options[index]);
        }
    }
}

SOME_IP_SD_Header::EntryData SOME_IP_SD_Header::getEntryData(uint16_t n) const
{
    EntryData data;
    const auto& entries = m_someIP_SD.getEntries();
    if (n >= entries.size()) {
        return data;
    }
    data.entry = entries[n];
    if (!data.entry->isValid()) {
        SD_DEBUG("Entry #" << n << " is not valid, skipping Option extraction!");
        return data;
    }
    const OptionRun first = data.entry->getFstOptionRun();
    const OptionRun second = data.entry->getSndOptionRun();
    if (first.second != 0) {
        extractOptionRun(first, data.options);
    }
    if (second.second != 0) {
        extractOptionRun(second, data.options);
    }
    return data;
}

std::string SOME_IP_SD_Header::toString(unsigned indent) const
{
    const std::string tabs(indent, '\t');
    return tabs + "SOME_IP_SD_Header[\n" + m_someIP.toString(indent + 1) + "\n" + m_someIP_SD.toString(indent + 1)
        + "\n" + tabs + "]\n";
}

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Header& message)
{
    out << message.m_someIP;
    out << message.m_someIP_SD;
    return out;
}

std::istream& operator>>(std::istream& in, SOME_IP_SD_Header& message)
{
    in >> message.m_someIP;
    if (!in.good()) {
        SD_DEBUG("SOME_IP - SD message length-error: stream state not good after reading SOME/IP Header: ["
                 << (in.eof() ? "eof" : "") << (in.fail() ? " fail" : "") << (in.bad() ? " bad" : "") << "]!");
        // A cut-off header leaves the stream failed; make sure it is judged invalid.
        message.m_someIP.makeInvalid();
        return in;
    }
    if (!message.m_someIP.isValid()) {
        return in;
    }
    const uint16_t serviceID = message.m_someIP.getServiceID();
    const uint16_t methodID = message.m_someIP.getMethodID();
    if (SOME_IP::isReservedServiceID(serviceID)) {
        SD_DEBUG("SOME_IP-SD message with reserved Service-ID received: 0x" << hex(serviceID) << "!");
        message.m_someIP.makeInvalid();
        return in;
    }
    if (SOME_IP::isReservedMethodID(methodID)) {
        SD_DEBUG("SOME_IP-SD message with reserved Method-ID received: 0x" << hex(methodID) << "!");
        message.m_someIP.makeInvalid();
        return in;
    }
    in >> message.m_someIP_SD;
    const size_t expected = size_t(message.m_someIP.getLength()) - 8;
    if (message.m_someIP_SD.isValid() && expected != message.m_someIP_SD.getSize()) {
        SD_DEBUG("SOME_IP-SD message payload length-error: " << expected << " expected, but "
                                                             << message.m_someIP_SD.getSize() << " parsed!");
        message.m_someIP_SD.makeInvalid();
        in.setstate(std::ios::badbit);
    }
    return in;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
