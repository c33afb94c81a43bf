#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_ENTRY_SERVICE_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_ENTRY_SERVICE_H

// A find or offer entry: the common part and the minor version.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry.h"

#include <istream>
#include <ostream>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Entry_Service_Pimpl;

class SOME_IP_SD_Entry_Service : public SOME_IP_SD_Entry {
public:
    using Ptr = Poco::SharedPtr<SOME_IP_SD_Entry_Service>;

    // An empty entry for the reader, invalid until read.
    explicit SOME_IP_SD_Entry_Service(SOME_IP_SD_Types::EntryType::Type_t type);
    // A complete entry; a type other than find or offer throws.
    SOME_IP_SD_Entry_Service(const CommonFields& fields, uint32_t minorVersion);

    uint32_t getMinorVersion() const;
    bool setMinorVersion(uint32_t version);

    friend std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Entry_Service& entry);
    friend std::istream& operator>>(std::istream& in, SOME_IP_SD_Entry_Service& entry);

private:
    SOME_IP_SD_Entry_Service_Pimpl* m_thisImplementation;
};

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Entry_Service& entry);
std::istream& operator>>(std::istream& in, SOME_IP_SD_Entry_Service& entry);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
