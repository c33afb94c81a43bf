#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Service.h"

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

SOME_IP_SD_Entry_Service_Pimpl* checkedService(const SOME_IP_SD_Entry::CommonFields& fields, uint32_t minor)
{
    std::unique_ptr<SOME_IP_SD_Entry_Service_Pimpl> impl(new SOME_IP_SD_Entry_Service_Pimpl(fields, minor));
    if (fields.type != EntryType::FIND_SERVICE && fields.type != EntryType::OFFER_SERVICE) {
        SD_ERROR("Service SOME_IP_SD_Entry needs to be of type {FIND_SERVICE=0x00, OFFER_SERVICE=0x01}, but 0x"
            << SOME_IP_SD_Types::entryTypeText(fields.type) << " given!");
        throw Poco::Exception("Service Entry data invalid!");
    }
    impl->m_valid = true;
    return impl.release();
}

}  // namespace

SOME_IP_SD_Entry_Service::SOME_IP_SD_Entry_Service(EntryType::Type_t type)
    : SOME_IP_SD_Entry(new SOME_IP_SD_Entry_Service_Pimpl(CommonFields(type, 0, 0, 0, 0), 0))
    , m_thisImplementation(static_cast<SOME_IP_SD_Entry_Service_Pimpl*>(m_implementation))
{
}

SOME_IP_SD_Entry_Service::SOME_IP_SD_Entry_Service(const CommonFields& fields, uint32_t minorVersion)
    : SOME_IP_SD_Entry(checkedService(fields, minorVersion))
    , m_thisImplementation(static_cast<SOME_IP_SD_Entry_Service_Pimpl*>(m_implementation))
{
}

uint32_t SOME_IP_SD_Entry_Service::getMinorVersion() const { return m_thisImplementation->m_minorVersion; }

bool SOME_IP_SD_Entry_Service::setMinorVersion(uint32_t version)
{
    m_thisImplementation->m_minorVersion = version;
    return true;
}

std::ostream& SOME_IP_SD_Entry_Service_Pimpl::serialise(std::ostream& out) const
{
    SOME_IP_SD_Entry_Pimpl::serialise(out);
    const std::streampos start = out.tellp();
    Poco::BinaryWriter writer(out, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    writer << m_minorVersion;
    const std::streamoff n = sfw_discovery::written(out, start, 4);
    if (n != 4) {
        SD_ERROR("SOME_IP_SD_Entry_Service size=4, but " << n << " written by serialisation!");
    }
    return out;
}

std::streamsize SOME_IP_SD_Entry_Service_Pimpl::deserialise(std::istream& in)
{
    std::streamsize n = SOME_IP_SD_Entry_Pimpl::deserialise(in);
    const std::streamsize own = sfw_discovery::readBE(in, m_minorVersion);
    n += own;
    if (own == 4 && n == 15) {
        const SOME_IP_SD_Entry::CommonFields& f = m_commonFields;
        if (f.fstOptionRunNum == 0 && f.fstOptionRunIndex != 0) {
            SD_DEBUG("SOME_IP_SD_Entry_Service syntactically incorrect, 1st OptionRun number ==0, but index != 0 ("
                     << unsigned(f.fstOptionRunIndex) << ")!");
        }
        if (f.sndOptionRunNum == 0 && f.sndOptionRunIndex != 0) {
            SD_DEBUG("SOME_IP_SD_Entry_Service syntactically incorrect, 2nd OptionRun number ==0, but index != 0 ("
                     << unsigned(f.sndOptionRunIndex) << ")!");
        }
        m_valid = true;
    } else if (own != 4) {
        SD_DEBUG("SOME_IP_SD_Entry_Service size=4, but " << own << " read by deserialisation!");
    }
    return n;
}

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Entry_Service& entry)
{
    return entry.m_thisImplementation->serialise(out);
}

std::istream& operator>>(std::istream& in, SOME_IP_SD_Entry_Service& entry)
{
    entry.m_thisImplementation->deserialise(in);
    return in;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
