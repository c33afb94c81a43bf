#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_ENTRY_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_ENTRY_H

// The common part of a 16-byte discovery entry: a handle that owns its
// implementation; the two entry kinds derive from it.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Types.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Entry_Pimpl;

class SOME_IP_SD_Entry {
public:
    using Ptr = Poco::SharedPtr<SOME_IP_SD_Entry>;

    struct CommonFields {
        CommonFields(SOME_IP_SD_Types::EntryType::Type_t type, uint16_t serviceID, uint16_t instanceID,
            uint8_t majorVersion, uint32_t ttl);
        SOME_IP_SD_Types::EntryType::Type_t type;
        uint8_t fstOptionRunIndex;
        uint8_t sndOptionRunIndex;
        uint8_t fstOptionRunNum;
        uint8_t sndOptionRunNum;
        uint16_t serviceID;
        uint16_t instanceID;
        uint8_t majorVersion;
        uint32_t ttl;
    };

    virtual ~SOME_IP_SD_Entry();
    SOME_IP_SD_Entry(const SOME_IP_SD_Entry&) = delete;
    SOME_IP_SD_Entry& operator=(const SOME_IP_SD_Entry&) = delete;

    bool isValid() const;
    SOME_IP_SD_Types::EntryType::Type_t getType() const;
    OptionRun getFstOptionRun() const;
    OptionRun getSndOptionRun() const;
    uint16_t getServiceID() const;
    uint16_t getInstanceID() const;
    uint8_t getMajorVersion() const;
    uint32_t getTTL() const;

    bool setFstOptionRun(OptionRun run);
    bool setSndOptionRun(OptionRun run);
    bool setServiceID(uint16_t id);
    bool setInstanceID(uint16_t id);
    bool setMajorVersion(uint8_t version);
    bool setTTL(uint32_t ttl);

    uint32_t getSize() const { return EntrySize(); }
    static uint32_t EntrySize() { return 16; }
    static bool isReservedInstanceID(uint16_t id);

    std::string toString(unsigned indent) const;

protected:
    explicit SOME_IP_SD_Entry(SOME_IP_SD_Entry_Pimpl* implementation);

    SOME_IP_SD_Entry_Pimpl* m_implementation;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
