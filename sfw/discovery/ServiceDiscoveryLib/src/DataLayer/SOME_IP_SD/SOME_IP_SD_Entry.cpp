#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry.h"

#include "DataLayer/ByteIO.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Pimpl.h"
#include "DataLayer/SdLog.h"

#include <Poco/BinaryWriter.h>
#include <Poco/Exception.h>

namespace Wexa {
namespace ServiceDiscovery {

using sfw_discovery::hex;

SOME_IP_SD_Entry::CommonFields::CommonFields(SOME_IP_SD_Types::EntryType::Type_t type_, uint16_t serviceID_,
    uint16_t instanceID_, uint8_t majorVersion_, uint32_t ttl_)
    : type(type_)
    , fstOptionRunIndex(0)
    , sndOptionRunIndex(0)
    , fstOptionRunNum(0)
    , sndOptionRunNum(0)
    , serviceID(serviceID_)
    , instanceID(instanceID_)
    , majorVersion(majorVersion_)
    , ttl(ttl_)
{
}

SOME_IP_SD_Entry::SOME_IP_SD_Entry(SOME_IP_SD_Entry_Pimpl* implementation) : m_implementation(implementation)
{
    if (implementation == nullptr) {
        throw Poco::Exception("SOME_IP_SD_Entry::SOME_IP_SD_Entry: given Implementation is nullptr!");
    }
}

SOME_IP_SD_Entry::~SOME_IP_SD_Entry()
{
    delete m_implementation;
}

bool SOME_IP_SD_Entry::isValid() const { return m_implementation->m_valid; }
SOME_IP_SD_Types::EntryType::Type_t SOME_IP_SD_Entry::getType() const { return m_implementation->m_commonFields.type; }

OptionRun SOME_IP_SD_Entry::getFstOptionRun() const
{
    const CommonFields& f = m_implementation->m_commonFields;
    return OptionRun(f.fstOptionRunIndex, f.fstOptionRunNum);
}

OptionRun SOME_IP_SD_Entry::getSndOptionRun() const
{
    const CommonFields& f = m_implementation->m_commonFields;
    return OptionRun(f.sndOptionRunIndex, f.sndOptionRunNum);
}

uint16_t SOME_IP_SD_Entry::getServiceID() const { return m_implementation->m_commonFields.serviceID; }
uint16_t SOME_IP_SD_Entry::getInstanceID() const { return m_implementation->m_commonFields.instanceID; }
uint8_t SOME_IP_SD_Entry::getMajorVersion() const { return m_implementation->m_commonFields.majorVersion; }
uint32_t SOME_IP_SD_Entry::getTTL() const { return m_implementation->m_commonFields.ttl; }

bool SOME_IP_SD_Entry::setFstOptionRun(OptionRun run)
{
    if (run.second > 15) {
        SD_ERROR("setFstOptionRun: OptionRun number '" << unsigned(run.second) << "' too large for 4 Bit!");
        return false;
    }
    m_implementation->m_commonFields.fstOptionRunIndex = run.first;
    m_implementation->m_commonFields.fstOptionRunNum = run.second;
    return true;
}

bool SOME_IP_SD_Entry::setSndOptionRun(OptionRun run)
{
    if (run.second > 15) {
        SD_ERROR("setSndOptionRun: OptionRun number '" << unsigned(run.second) << "' too large for 4 Bit!");
        return false;
    }
    m_implementation->m_commonFields.sndOptionRunIndex = run.first;
    m_implementation->m_commonFields.sndOptionRunNum = run.second;
    return true;
}

bool SOME_IP_SD_Entry::setServiceID(uint16_t id) { m_implementation->m_commonFields.serviceID = id; return true; }
bool SOME_IP_SD_Entry::setInstanceID(uint16_t id) { m_implementation->m_commonFields.instanceID = id; return true; }
bool SOME_IP_SD_Entry::setMajorVersion(uint8_t v) { m_implementation->m_commonFields.majorVersion = v; return true; }
bool SOME_IP_SD_Entry::setTTL(uint32_t ttl) { m_implementation->m_commonFields.ttl = ttl; return true; }

bool SOME_IP_SD_Entry::isReservedInstanceID(uint16_t id)
{
    return id == SOME_IP_SD_Types::EntryValues::InstanceID_Reserved;
}

std::string SOME_IP_SD_Entry::toString(unsigned indent) const
{
    const CommonFields& f = m_implementation->m_commonFields;
    const auto* service = dynamic_cast<const SOME_IP_SD_Entry_Service_Pimpl*>(m_implementation);
    const auto* group = dynamic_cast<const SOME_IP_SD_Entry_Eventgroup_Pimpl*>(m_implementation);
    std::string text(indent, '\t');
    text += service != nullptr ? "Service Entry: " : group != nullptr ? "Eventgroup Entry: " : "<UNKNOWN ENTRY TYPE>";
    text += "Type(" + SOME_IP_SD_Types::entryTypeText(f.type) + "), ";
    text += "ServiceID(0x" + hex(f.serviceID) + "), InstanceID(0x" + hex(f.instanceID) + "), ";
    text += "FstOptionRun(0x" + hex(f.fstOptionRunIndex) + "|0x" + hex(f.fstOptionRunNum) + "), ";
    text += "SndOptionRun(0x" + hex(f.sndOptionRunIndex) + "|0x" + hex(f.sndOptionRunNum) + "), ";
    text += "TTL(" + std::to_string(f.ttl) + "), MajorVersion(" + std::to_string(f.majorVersion) + "), ";
    if (service != nullptr) {
        text += "MinorVersion(" + std::to_string(service->m_minorVersion) + ")";
    } else if (group != nullptr) {
        text += "Counter(" + std::to_string(group->m_counter & 0x0F) + "), InitialDataRequest("
            + (group->m_initialDataRequest ? "true" : "false") + "), EventgroupID("
            + std::to_string(group->m_eventgroupID) + ")";
    }
    return text + ";";
}

std::ostream& SOME_IP_SD_Entry_Pimpl::serialise(std::ostream& out) const
{
    const std::streampos start = out.tellp();
    const SOME_IP_SD_Entry::CommonFields& f = m_commonFields;
    Poco::BinaryWriter writer(out, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    writer << uint8_t(f.type) << f.fstOptionRunIndex << f.sndOptionRunIndex
           << uint8_t((f.fstOptionRunNum << 4) | (f.sndOptionRunNum & 0x0F)) << f.serviceID << f.instanceID
           << f.majorVersion;
    writeToStream_UInt24(out, f.ttl, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    const std::streamoff n = sfw_discovery::written(out, start, 12);
    if (n != 12) {
        SD_ERROR("SOME_IP_SD_Entry size=12, but " << n << " written by serialisation!");
    }
    return out;
}

std::streamsize SOME_IP_SD_Entry_Pimpl::deserialise(std::istream& in)
{
    using sfw_discovery::readBE;
    SOME_IP_SD_Entry::CommonFields& f = m_commonFields;
    m_valid = false;
    uint8_t runs = 0;
    std::streamsize n = readBE(in, f.fstOptionRunIndex);
    n += readBE(in, f.sndOptionRunIndex);
    n += readBE(in, runs);
    f.fstOptionRunNum = uint8_t(runs >> 4);
    f.sndOptionRunNum = uint8_t(runs & 0x0F);
    n += readBE(in, f.serviceID);
    n += readBE(in, f.instanceID);
    n += readBE(in, f.majorVersion);
    n += readFromStream_UInt24(in, f.ttl, Poco::BinaryReader::BIG_ENDIAN_BYTE_ORDER);
    if (n != 11) {
        SD_DEBUG("SOME_IP_SD_Entry size=12, but " << n << " read by deserialisation");
    }
    return n;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
