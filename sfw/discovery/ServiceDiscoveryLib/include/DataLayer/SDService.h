#ifndef SFW_DISCOVERY_DATALAYER_SDSERVICE_H
#define SFW_DISCOVERY_DATALAYER_SDSERVICE_H

// The discovery record of one offered, sought or discovered service: its
// description, SOME/IP-SD identity, TTL with expiry, configuration pairs and
// the phase the discovery state machine drives.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Service.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Configuration.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv6.h"
#include "DataLayer/WexaServiceDescription.h"

#include <Poco/Clock.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace ServiceDiscovery {

class SDService {
public:
    using Ptr = Poco::SharedPtr<SDService>;

    struct Type {
        enum Type_t { NONE = 0, WANTED = 1, ANNOUNCED = 2, DISCOVERED = 3, ANY = 4 };
    };
    struct State {
        enum State_t { ONCE = 0, INITIAL_WAIT_PHASE = 1, REPETITION_PHASE = 2, MAIN_PHASE = 3, SHUTDOWN_PHASE = 4, REMOVED = 5 };
    };

    // To offer a service; bad or missing versions throw Poco::InvalidArgumentException.
    explicit SDService(const WexaServiceDescription& description);
    // To find a service by name; its TTL counts as elapsed until setTTL.
    explicit SDService(const std::string& name);
    // A received offer; invalid or incomplete parts throw Poco::InvalidArgumentException.
    SDService(const SOME_IP_SD_Entry_Service& entry, const SOME_IP_SD_Option_IPv6& endpoint,
        const SOME_IP_SD_Option_Configuration& configuration);
    SDService(const WexaServiceDescription& description, uint32_t ttl, uint16_t serviceId, uint16_t instanceId,
        uint8_t majorVersion, uint32_t minorVersion, const ConfigurationPairs& configuration, Type::Type_t type);
    SDService(const SDService&) = default;
    SDService& operator=(const SDService&) = default;

    const WexaServiceDescription& getWexaDescription() const { return m_description; }
    void setWexaDescription(const WexaServiceDescription& description) { m_description = description; }
    void setLocalUuid(const std::string& uuid) { m_description.setLocalUuid(uuid); }

    Type::Type_t getType() const { return m_type; }
    void setType(Type::Type_t type) { m_type = type; }
    State::State_t getState() const { return m_state; }
    void setState(const State::State_t& state);
    uint8_t getRepetitionRun() const { return m_repetitionRun; }
    void incrementRepetitionRun() { ++m_repetitionRun; }
    void resetRepetitionRun() { m_repetitionRun = 0; }

    uint32_t getTTL() const { return m_TTL; }
    void setTTL(uint32_t seconds);
    bool isTTLElapsed() const;

    uint16_t getServiceId() const { return m_serviceID; }
    void setServiceId(uint16_t id) { m_serviceID = id; }
    uint16_t getInstanceId() const { return m_instanceID; }
    void setInstanceId(uint16_t id) { m_instanceID = id; }
    uint8_t getMajorVersion() const { return m_majorVersion; }
    void setMajorVersion(uint8_t version) { m_majorVersion = version; }
    unsigned int getMajorVersion_AsUnsigned() const { return m_majorVersion; }
    uint32_t getMinorVersion() const { return m_minorVersion; }
    void setMinorVersion(uint32_t version) { m_minorVersion = version; }
    const ConfigurationPairs& getConfiguration() const { return m_configuration; }
    void setConfiguration(const ConfigurationPairs& configuration) { m_configuration = configuration; }

private:
    void fromWexaServiceDescription();
    void fromSOMEIP(const SOME_IP_SD_Entry_Service& entry, const SOME_IP_SD_Option_IPv6& endpoint,
        const SOME_IP_SD_Option_Configuration& configuration);

    WexaServiceDescription m_description;
    uint32_t m_TTL;
    uint16_t m_serviceID;
    uint16_t m_instanceID;
    uint8_t m_majorVersion;
    uint32_t m_minorVersion;
    ConfigurationPairs m_configuration;
    Type::Type_t m_type;
    State::State_t m_state;
    uint8_t m_repetitionRun;
    Poco::Clock m_timeoutTimestamp;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
