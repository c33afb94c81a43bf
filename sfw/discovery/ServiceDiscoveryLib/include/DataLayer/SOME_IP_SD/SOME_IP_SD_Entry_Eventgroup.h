#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_ENTRY_EVENTGROUP_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_ENTRY_EVENTGROUP_H

// A subscribe or subscribe-acknowledge entry.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry.h"

#include <istream>
#include <ostream>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Entry_Eventgroup_Pimpl;

class SOME_IP_SD_Entry_Eventgroup : public SOME_IP_SD_Entry {
public:
    using Ptr = Poco::SharedPtr<SOME_IP_SD_Entry_Eventgroup>;

    explicit SOME_IP_SD_Entry_Eventgroup(SOME_IP_SD_Types::EntryType::Type_t type);
    SOME_IP_SD_Entry_Eventgroup(
        const CommonFields& fields, bool initialDataRequest, uint8_t counter, uint16_t eventgroupID);

    bool getInitialDataRequest() const;
    uint8_t getCounter() const;
    uint16_t getEventgroupID() const;
    bool setInitialDataRequest(bool value);
    bool setCounter(uint8_t counter);
    bool setEventgroupID(uint16_t id);

    friend std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Entry_Eventgroup& entry);
    friend std::istream& operator>>(std::istream& in, SOME_IP_SD_Entry_Eventgroup& entry);

private:
    SOME_IP_SD_Entry_Eventgroup_Pimpl* m_thisImplementation;
};

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Entry_Eventgroup& entry);
std::istream& operator>>(std::istream& in, SOME_IP_SD_Entry_Eventgroup& entry);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
