/*
 * Builds the record of one service from a full description, a bare name, a received offer or ready
 * values, and keeps its expiry time and repetition state. A description is checked and turned into
 * configuration pairs; a received offer goes the other way, from options into a description. Bad
 * input throws out of the constructor, so no half-filled record remains. The first three
 * constructors leave the type at NONE, which createSDPacket refuses, so a type must be set before
 * sending.
 */
#include "DataLayer/SDService.h"

#include "DataLayer/SdLog.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::EntryValues;
using SOME_IP_SD_Types::OptionKeywords;

namespace {

// In seconds, as setTTL takes it: two minutes.
const uint32_t DefaultTTL = 120;

// Empty pieces are kept so that the caller can refuse them: "1..2" gives "1", "" and "2", where a
// splitter that drops them would give a plausible "1", "2". Empty text gives no pieces at all.
std::vector<std::string> splitKeepingEmpty(const std::string& text)
{
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) {
            return pieces;
        }
        start = dot + 1;
    }
}

// Later pairs of a key go in front of the earlier ones.
void addInFront(ConfigurationPairs& pairs, const std::string& key, const std::string& value)
{
    // The hint does the work: the pair goes as close before lower_bound as possible, ahead of its
    // equals. An insert without a hint would put it behind them.
    pairs.insert(pairs.lower_bound(key), ConfigurationPairs::value_type(key, value));
}

// Throws on both paths. The callers rely on that: they go on to use `pieces[0]` and `pieces[1]`
// without a return after the call.
[[noreturn]] void refuseVersion(const std::string& name, const std::string& version, bool semVer)
{
    if (semVer) {
        SD_ERROR("ServiceDiscovery failed to create SD Service \"" << name << "\" with "
                 << "given Version(s), not in semVer - format([~]major.minor.patch)" << " (" << version << ")");
    }
    SD_ERROR("ServiceDiscovery failed to create SD Service \"" << name << "\" with given Version(s): (" << version
                                                               << ") ");
    throw Poco::InvalidArgumentException();
}

}  // namespace

SDService::SDService(const WexaServiceDescription& description)
    : m_description(description)
    , m_TTL(DefaultTTL)
    , m_serviceID(EntryValues::ServiceID_Non_SOMEIP_SD)
    , m_instanceID(0)
    , m_majorVersion(0)
    , m_minorVersion(0)
    , m_type(Type::NONE)
    , m_state(State::INITIAL_WAIT_PHASE)
    , m_repetitionRun(0)
{
    setTTL(DefaultTTL);
    fromWexaServiceDescription();
}

// A record to search with: the name is the one thing known, so the configuration holds no version
// or category.
SDService::SDService(const std::string& name)
    : m_TTL(DefaultTTL)
    , m_serviceID(EntryValues::ServiceID_Non_SOMEIP_SD)
    , m_instanceID(0)
    , m_majorVersion(0)
    , m_minorVersion(0)
    , m_type(Type::NONE)
    , m_state(State::INITIAL_WAIT_PHASE)
    , m_repetitionRun(0)
{
    m_description.setName(name);
    m_configuration.emplace(OptionKeywords::WeXa_RecordVersionKey, OptionKeywords::WeXa_RecordVersionValue);
    m_configuration.emplace(OptionKeywords::WeXa_ApplProtocolKey, OptionKeywords::WeXa_ApplProtocolValue);
    m_configuration.emplace(OptionKeywords::WeXa_Servicename, name);
}

SDService::SDService(const SOME_IP_SD_Entry_Service& entry, const SOME_IP_SD_Option_IPv6& endpoint,
    const SOME_IP_SD_Option_Configuration& configuration)
    : m_TTL(0)
    , m_serviceID(0)
    , m_instanceID(0)
    , m_majorVersion(0)
    , m_minorVersion(0)
    , m_type(Type::NONE)
    , m_state(State::INITIAL_WAIT_PHASE)
    , m_repetitionRun(0)
{
    fromSOMEIP(entry, endpoint, configuration);
}

// Takes the values unchecked and builds no configuration pairs, so description and configuration
// must already agree. State and repetition count start afresh, and the TTL counts from now.
SDService::SDService(const WexaServiceDescription& description, uint32_t ttl, uint16_t serviceId, uint16_t instanceId,
    uint8_t majorVersion, uint32_t minorVersion, const ConfigurationPairs& configuration, Type::Type_t type)
    : m_description(description)
    , m_TTL(ttl)
    , m_serviceID(serviceId)
    , m_instanceID(instanceId)
    , m_majorVersion(majorVersion)
    , m_minorVersion(minorVersion)
    , m_configuration(configuration)
    , m_type(type)
    , m_state(State::INITIAL_WAIT_PHASE)
    , m_repetitionRun(0)
{
    setTTL(ttl);
}

void SDService::fromWexaServiceDescription()
{
    const std::string& name = m_description.getName();
    if (m_description.getVersions().empty()) {
        SD_ERROR("ServiceDiscovery failed to create SD Service \"" << name << "\" due to invalid Version(s)");
        throw Poco::InvalidArgumentException();
    }
    for (const std::string& version : m_description.getVersions()) {
        std::vector<std::string> pieces = splitKeepingEmpty(version);
        if (pieces.size() > 3) {
            refuseVersion(name, version, true);
        }
        if (pieces.empty()) {
            refuseVersion(name, version, false);
        }
        std::string first = pieces[0];
        // The tilde is removed only for parsing; the configuration pair below keeps the text as
        // given, so "~1.2" is published with it and counts as major 1.
        if (!first.empty() && first[0] == '~') {
            first.erase(0, 1);
        }
        unsigned major = 0;
        // The limit is that of the 8-bit major version field; 256 would be cut to 0 by the cast
        // below.
        if (!Poco::NumberParser::tryParseUnsigned(first, major, ',') || major > 255) {
            refuseVersion(name, version, true);
        }
        if (pieces.size() < 2) {
            refuseVersion(name, version, false);
        }
        unsigned minor = 0;
        if (!Poco::NumberParser::tryParseUnsigned(pieces[1], minor, ',')) {
            refuseVersion(name, version, true);
        }
        addInFront(m_configuration, OptionKeywords::WeXa_Version, version);
        // Keeps the highest version for the entry, while the configuration lists them all. From
        // 0.0, the versions "1.4", "2.1", "2.0" lead to 1.4, then 2.1, and stay there. A higher
        // major takes over its own minor even if that is lower, hence the separate branch.
        if (major == m_majorVersion && minor > m_minorVersion) {
            m_minorVersion = minor;
        } else if (major > m_majorVersion) {
            m_majorVersion = uint8_t(major);
            m_minorVersion = minor;
        }
    }
    m_configuration.emplace(OptionKeywords::WeXa_RecordVersionKey, OptionKeywords::WeXa_RecordVersionValue);
    m_configuration.emplace(OptionKeywords::WeXa_ApplProtocolKey, OptionKeywords::WeXa_ApplProtocolValue);
    m_configuration.emplace(OptionKeywords::WeXa_Servicename, name);
    for (const std::string& category : m_description.getCategories()) {
        addInFront(m_configuration, OptionKeywords::WeXa_Category, category);
    }
}

void SDService::fromSOMEIP(const SOME_IP_SD_Entry_Service& entry, const SOME_IP_SD_Option_IPv6& endpoint,
    const SOME_IP_SD_Option_Configuration& configuration)
{
    // Checked before a getter is used, so that no value of an unread or malformed part enters the
    // record.
    if (!entry.isValid() || !endpoint.isValid() || !configuration.isValid()) {
        SD_DEBUG("Failed to create service due to invalid "
                 << (entry.isValid() ? "" : "Service Entry") << (endpoint.isValid() ? "" : " IPv6 Option")
                 << (configuration.isValid() ? "" : " Configuration Option") << "!");
        throw Poco::InvalidArgumentException();
    }
    m_serviceID = entry.getServiceID();
    // Also starts the expiry time, counted from now and not from when the sender built the entry.
    setTTL(entry.getTTL());
    m_majorVersion = entry.getMajorVersion();
    m_minorVersion = entry.getMinorVersion();
    m_description.setIpAddress(endpoint.getIP());
    m_description.setPort(endpoint.getPort());
    m_description.setL4Proto(endpoint.getL4Protocol());

    const ConfigurationPairs pairs = configuration.getConfigurationPairs();
    ConfigurationValues names;
    SOME_IP_SD_Option_Configuration::extractAllValues(pairs, OptionKeywords::WeXa_Servicename, names);
    if (names.empty()) {
        SD_DEBUG("Failed to create service due to missing WeXa_Servicename!");
        throw Poco::InvalidArgumentException();
    }
    // If the name key occurs several times, the first value counts, for the uri below as well.
    m_description.setName(names.front());
    ConfigurationValues versions;
    SOME_IP_SD_Option_Configuration::extractAllValues(pairs, OptionKeywords::WeXa_Version, versions);
    if (versions.empty()) {
        SD_DEBUG("Failed to create service due to missing WeXa_Version!");
        throw Poco::InvalidArgumentException();
    }
    for (const std::string& version : versions) {
        m_description.addVersion(version);
    }
    // Categories are optional, so unlike name and versions an empty result is accepted.
    ConfigurationValues categories;
    SOME_IP_SD_Option_Configuration::extractAllValues(pairs, OptionKeywords::WeXa_Category, categories);
    for (const std::string& category : categories) {
        m_description.addCategory(category);
    }
    m_description.setUri(
        WexaServiceDescription::generateUri(names.front(), endpoint.getIP().toString(), endpoint.getPort()));
}

void SDService::setState(const State::State_t& state)
{
    // Setting the current state again keeps the repetition count; only a real change starts it
    // from 0.
    if (state != m_state) {
        m_state = state;
        m_repetitionRun = 0;
    }
}

void SDService::setTTL(uint32_t seconds)
{
    m_TTL = seconds;
    m_timeoutTimestamp.update();
    // Poco::Clock counts microseconds and is monotonic, so changes of the system time do not move
    // the expiry. The cast comes before the multiplication to make it 64-bit: 120 s become
    // 120000000, but in 32 bits anything above 4294 s would overflow.
    m_timeoutTimestamp += Poco::Clock::ClockDiff(seconds) * 1000000;
}

bool SDService::isTTLElapsed() const
{
    // With >=, a TTL of 0 counts as elapsed at once, even within the same clock tick.
    return Poco::Clock() >= m_timeoutTimestamp;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
