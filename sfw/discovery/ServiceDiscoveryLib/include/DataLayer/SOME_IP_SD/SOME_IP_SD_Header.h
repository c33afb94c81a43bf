#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_HEADER_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_HEADER_H

// One whole discovery message: it owns the parse-progress record, the
// SOME/IP header and the SD body, keeps the header's length in step with the
// body and resolves an entry's option runs.

#include "DataLayer/SOME_IP/SOME_IP.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Header {
public:
    struct EntryData {
        SOME_IP_SD_Entry::Ptr entry;
        std::vector<SOME_IP_SD_Option::Ptr> options;
    };

    // A sender passes 0; a reader the datagram bytes from this message's
    // first byte to the datagram's end.
    explicit SOME_IP_SD_Header(size_t serialInputSize);
    virtual ~SOME_IP_SD_Header() = default;
    // A moved message's header and body point at the new message's record.
    SOME_IP_SD_Header(SOME_IP_SD_Header&& other) noexcept;
    SOME_IP_SD_Header& operator=(SOME_IP_SD_Header&& other) noexcept;

    void updateLength();
    void setSessionID(uint16_t id);
    SOME_IP& getSomeIP() { return m_someIP; }
    const SOME_IP& getSomeIP() const { return m_someIP; }
    SOME_IP_SD& getSomeIP_SD() { return m_someIP_SD; }
    const SOME_IP_SD& getSomeIP_SD() const { return m_someIP_SD; }

    bool addEntry(const SOME_IP_SD_Entry::Ptr& entry, bool force = false);
    bool addOption(const SOME_IP_SD_Option::Ptr& option, bool force = false);

    size_t getSize() const { return m_someIP.getSize(); }
    size_t getNumOfEntries() const { return m_someIP_SD.getEntries().size(); }
    EntryData getEntryData(uint16_t n) const;

    std::string toString(unsigned indent) const;

    friend std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Header& message);
    friend std::istream& operator>>(std::istream& in, SOME_IP_SD_Header& message);

protected:
    void extractOptionRun(OptionRun run, std::vector<SOME_IP_SD_Option::Ptr>& out) const;

private:
    SOME_IP_SD_Header(const SOME_IP_SD_Header&);
    SOME_IP_SD_Header& operator=(const SOME_IP_SD_Header&);
    void repoint();

    SOME_IP_SD_Types::MetaData m_metaData;
    SOME_IP m_someIP;
    SOME_IP_SD m_someIP_SD;
};

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Header& message);
std::istream& operator>>(std::istream& in, SOME_IP_SD_Header& message);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
