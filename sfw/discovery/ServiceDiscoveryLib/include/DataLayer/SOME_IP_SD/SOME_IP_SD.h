#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_H

// The SD body of a discovery message: flags, reserved field, the entries
// array and the options array, each behind its byte length.

#include "DataLayer/SOME_IP/SOME_IP_Types.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Header;

class SOME_IP_SD {
public:
    enum FLAGS_t : uint8_t {
        NONE = 0x00,
        REBOOT = 0x80,
        UNICAST = 0x40,
        EIDCF = 0x20,
    };
    using EntryContainer = std::vector<SOME_IP_SD_Entry::Ptr>;
    using OptionContainer = std::vector<SOME_IP_SD_Option::Ptr>;

    SOME_IP_SD(SOME_IP_SD_Types::MetaData* metaData, uint8_t flags);

    bool isValid() const { return m_valid; }
    void makeInvalid() { m_valid = false; }
    // Every entry and option valid, and neither array empty.
    bool areArraysValid() const;

    uint8_t getFlags() const { return m_flags; }
    bool overrideFlags(uint8_t flags);
    bool setFlag(uint8_t mask);
    bool unsetFlag(uint8_t mask);

    size_t getSize() const { return 12 + size_t(m_lengthEntries) + size_t(m_lengthOptions); }
    uint32_t getEntriesLength() const { return m_lengthEntries; }
    uint32_t getOptionsLength() const { return m_lengthOptions; }
    bool setEntriesLength(uint32_t length);
    bool setOptionsLength(uint32_t length);

    const EntryContainer& getEntries() const { return m_entries; }
    const OptionContainer& getOptions() const { return m_options; }
    bool setEntries(const EntryContainer& entries);
    bool setOptions(const OptionContainer& options);

    bool addEntry(const SOME_IP_SD_Entry::Ptr& entry, bool force = false);
    bool addOption(const SOME_IP_SD_Option::Ptr& option, bool force = false);

    std::string toString(unsigned indent) const;

    friend std::ostream& operator<<(std::ostream& out, const SOME_IP_SD& body);
    friend std::istream& operator>>(std::istream& in, SOME_IP_SD& body);
    friend std::streamsize deserialiseEntries(std::istream& in, SOME_IP_SD& body, bool& abort);
    friend std::streamsize deserialiseOptions(std::istream& in, SOME_IP_SD& body, bool& abort);

private:
    friend class SOME_IP_SD_Header;

    SOME_IP_SD_Types::MetaData* m_metaData;
    bool m_valid;
    uint8_t m_flags;
    uint32_t m_reserved00;
    uint32_t m_lengthEntries;
    EntryContainer m_entries;
    uint32_t m_lengthOptions;
    OptionContainer m_options;
};

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD& body);
std::istream& operator>>(std::istream& in, SOME_IP_SD& body);
void serialiseEntries(std::ostream& out, const SOME_IP_SD::EntryContainer& entries);
void serialiseOptions(std::ostream& out, const SOME_IP_SD::OptionContainer& options);
std::streamsize deserialiseEntries(std::istream& in, SOME_IP_SD& body, bool& abort);
std::streamsize deserialiseOptions(std::istream& in, SOME_IP_SD& body, bool& abort);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
