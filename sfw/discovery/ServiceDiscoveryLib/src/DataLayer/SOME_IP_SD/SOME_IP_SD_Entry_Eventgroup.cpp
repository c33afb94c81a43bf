#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Eventgroup.h"

#include "DataLayer/ByteIO.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Pimpl.h"
#include "DataLayer/SdLog.h"

#include <Poco/BinaryWriter.h>
#include <Poco/Exception.h>

#include <memory>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::EntryType;

namespace {

SOME_IP_SD_Entry_Eventgroup_Pimpl* checkedGroup(
    const SOME_IP_SD_Entry::CommonFields& fields, bool initialDataRequest, uint8_t counter, uint16_t eventgroupID)
{
    std::unique_ptr<SOME_IP_SD_Entry_Eventgroup_Pimpl> impl(new SOME_IP_SD_Entry_Eventgroup_Pimpl(fields));
    if (fields.type != EntryType::SUBSCRIBE && fields.type != EntryType::SUBSCRIBE_ACK) {
        SD_ERROR("Eventgroup SOME_IP_SD_Entry needs to be of type {SUBSCRIBE=0x06, SUBSCRIBE_ACK=0x07}, but 0x"
            << SOME_IP_SD_Types::entryTypeText(fields.type) << " given!");
        throw Poco::Exception("Eventgroup Entry data invalid!");
    }
    if (counter > 15) {
        SD_ERROR("Eventgroup counter too large, given value '" << unsigned(counter) << "' exceeds 4 Bit!");
        throw Poco::Exception("Eventgroup Entry data invalid!");
    }
    impl->m_initialDataRequest = initialDataRequest;
    impl->m_counter = counter;
    impl->m_eventgroupID = eventgroupID;
    impl->m_valid = true;
    return impl.release();
}

}  // namespace

SOME_IP_SD_Entry_Eventgroup::SOME_IP_SD_Entry_Eventgroup(EntryType::Type_t type)
    : SOME_IP_SD_Entry(new SOME_IP_SD_Entry_Eventgroup_Pimpl(CommonFields(type, 0, 0, 0, 0)))
    , m_thisImplementation(static_cast<SOME_IP_SD_Entry_Eventgroup_Pimpl*>(m_implementation))
{
}

SOME_IP_SD_Entry_Eventgroup::SOME_IP_SD_Entry_Eventgroup(
    const CommonFields& fields, bool initialDataRequest, uint8_t counter, uint16_t eventgroupID)
    : SOME_IP_SD_Entry(checkedGroup(fields, initialDataRequest, counter, eventgroupID))
    , m_thisImplementation(static_cast<SOME_IP_SD_Entry_Eventgroup_Pimpl*>(m_implementation))
{
}

bool SOME_IP_SD_Entry_Eventgroup::getInitialDataRequest() const { return m_thisImplementation->m_initialDataRequest; }
uint8_t SOME_IP_SD_Entry_Eventgroup::getCounter() const { return m_thisImplementation->m_counter & 0x0F; }
uint16_t SOME_IP_SD_Entry_Eventgroup::getEventgroupID() const { return m_thisImplementation->m_eventgroupID; }

bool SOME_IP_SD_Entry_Eventgroup::setInitialDataRequest(bool value)
{
    m_thisImplementation->m_initialDataRequest = value;
    return true;
}

bool SOME_IP_SD_Entry_Eventgroup::setCounter(uint8_t counter)
{
    if (counter > 15) {
        SD_ERROR("Eventgroup counter too large, given value '" << unsigned(counter) << "' exceeds 4 Bit!");
        return false;
    }
    m_thisImplementation->m_counter = counter;
    return true;
}

bool SOME_IP_SD_Entry_Eventgroup::setEventgroupID(uint16_t id)
{
    m_thisImplementation->m_eventgroupID = id;
    return true;
}

std::ostream& SOME_IP_SD_Entry_Eventgroup_Pimpl::serialise(std::ostream& out) const
{
    SOME_IP_SD_Entry_Pimpl::serialise(out);
    const std::streampos start = out.tellp();
    Poco::BinaryWriter writer(out, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    writer << m_reserved00 << uint8_t((m_counter & 0x0F) | (m_initialDataRequest ? 0x80 : 0x00)) << m_eventgroupID;
    const std::streamoff n = sfw_discovery::written(out, start, 4);
    if (n != 4) {
        SD_ERROR("SOME_IP_SD_Entry size=4, but " << n << " written by serialisation!");
    }
    return out;
}

std::streamsize SOME_IP_SD_Entry_Eventgroup_Pimpl::deserialise(std::istream& in)
{
    using sfw_discovery::readBE;
    std::streamsize n = SOME_IP_SD_Entry_Pimpl::deserialise(in);
    uint8_t flags = 0;
    std::streamsize own = readBE(in, m_reserved00);
    own += readBE(in, flags);
    own += readBE(in, m_eventgroupID);
    m_counter = flags & 0x0F;
    m_initialDataRequest = (flags & 0x80) != 0;
    n += own;
    if (own == 4 && n == 15) {
        m_valid = true;
    } else if (own != 4) {
        SD_DEBUG("SOME_IP_SD_Entry_Eventgroup size=4, but " << own << " read by deserialisation!");
    }
    return n;
}

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Entry_Eventgroup& entry)
{
    return entry.m_thisImplementation->serialise(out);
}

std::istream& operator>>(std::istream& in, SOME_IP_SD_Entry_Eventgroup& entry)
{
    entry.m_thisImplementation->deserialise(in);
    return in;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
