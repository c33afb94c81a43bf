#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_ENTRY_PIMPL_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_ENTRY_PIMPL_H

// The fields of an entry and their wire form; each kind first runs the
// common part, then handles its own last 4 bytes.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry.h"

#include <istream>
#include <ostream>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Entry_Pimpl {
public:
    explicit SOME_IP_SD_Entry_Pimpl(const SOME_IP_SD_Entry::CommonFields& fields) : m_commonFields(fields) {}
    virtual ~SOME_IP_SD_Entry_Pimpl() = default;
    SOME_IP_SD_Entry_Pimpl(const SOME_IP_SD_Entry_Pimpl&) = delete;
    SOME_IP_SD_Entry_Pimpl& operator=(const SOME_IP_SD_Entry_Pimpl&) = delete;

    virtual std::ostream& serialise(std::ostream& out) const;
    // Reads bytes 1 to 11 (the type byte is the caller's); answers the bytes read.
    virtual std::streamsize deserialise(std::istream& in);

    bool m_valid = false;
    SOME_IP_SD_Entry::CommonFields m_commonFields;
};

class SOME_IP_SD_Entry_Service_Pimpl : public SOME_IP_SD_Entry_Pimpl {
public:
    SOME_IP_SD_Entry_Service_Pimpl(const SOME_IP_SD_Entry::CommonFields& fields, uint32_t minorVersion)
        : SOME_IP_SD_Entry_Pimpl(fields), m_minorVersion(minorVersion)
    {
    }
    std::ostream& serialise(std::ostream& out) const override;
    std::streamsize deserialise(std::istream& in) override;

    uint32_t m_minorVersion;
};

class SOME_IP_SD_Entry_Eventgroup_Pimpl : public SOME_IP_SD_Entry_Pimpl {
public:
    explicit SOME_IP_SD_Entry_Eventgroup_Pimpl(const SOME_IP_SD_Entry::CommonFields& fields)
        : SOME_IP_SD_Entry_Pimpl(fields)
    {
    }
    std::ostream& serialise(std::ostream& out) const override;
    std::streamsize deserialise(std::istream& in) override;

    uint8_t m_reserved00 = 0;
    bool m_initialDataRequest = false;
    uint8_t m_reserved01 = 0;
    uint8_t m_counter = 0;
    uint16_t m_eventgroupID = 0;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
