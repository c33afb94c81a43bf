#include "sfw/util/Versions.h"

#include "LogLine.h"

#include <Poco/NumberParser.h>

#include <cstring>

namespace Wexa {

namespace {

template <class T>
T checkedNumber(const std::string& text, unsigned limit, const char* what)
{
    unsigned value = 0;
    if (Poco::NumberParser::tryParseUnsigned(text, value, ',') && value <= limit) {
        return static_cast<T>(value);
    }
    sfw_util::logLine(Poco::Message::PRIO_WARNING, __FILE__, __LINE__,
                      std::string(what) + text + "' passed to Versions!");
    return 0;
}

}  // namespace

VersionInfo::VersionInfo() : m_versionInfo() {}

VersionInfo::~VersionInfo() = default;

void VersionInfo::init(const std::string& hash, const std::string& shortHash, const std::string& tag,
                       const std::string& branch, const std::string& buildParameters, const std::string& product,
                       const std::string& platform, const std::string& variant, const std::string& serial)
{
    m_Hash = hash;
    m_ShortHash = shortHash;
    m_Tag = tag;
    m_Branch = branch;
    m_BuildParameters = buildParameters;
    std::memset(m_versionInfo.gitHash, 0, sizeof(m_versionInfo.gitHash));
    std::memcpy(m_versionInfo.gitHash, shortHash.data(), std::min<size_t>(shortHash.size(), 9));
    m_productString = product;
    m_platformString = platform;
    m_variantString = variant;
    m_serialString = serial;
    m_versionInfo.product = checkedNumber<uint16_t>(product, 99, "Invalid Product identifier '");
    m_versionInfo.platform = checkedNumber<uint16_t>(platform, 9, "Invalid Platform identifier '");
    m_versionInfo.variant = checkedNumber<uint16_t>(variant, 99, "Invalid Variant identifier '");
    m_versionInfo.serial = checkedNumber<uint32_t>(serial, 99999, "Invalid Serial '");
}

std::string VersionInfo::getVersion() const
{
    return m_productString + "." + m_platformString + m_variantString + "." + m_serialString + "." +
           std::string(m_versionInfo.gitHash, strnlen(m_versionInfo.gitHash, sizeof(m_versionInfo.gitHash)));
}

std::string VersionInfo::asString() const
{
    return "Version information: " + getVersion() + "\n";
}

}  // namespace Wexa
