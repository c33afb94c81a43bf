#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SOME_IP_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SOME_IP_H

// The 16-byte SOME/IP header in front of every discovery message. It lives
// inside its SD message and points at that message's parse-progress record.

#include "DataLayer/SOME_IP/SOME_IP_Types.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Header;

class SOME_IP {
public:
    struct messageID_t {
        uint16_t serviceID;
        uint16_t methodID;
    };
    struct requestID_t {
        uint16_t clientID;
        uint16_t sessionID;
    };
    struct HeaderFields {
        HeaderFields();
        messageID_t messageID;
        uint32_t length;
        requestID_t requestID;
        uint8_t protocolVersion;
        uint8_t interfaceVersion;
        uint8_t messageType;
        uint8_t returnCode;
    };

    explicit SOME_IP(SOME_IP_SD_Types::MetaData* metaData);
    SOME_IP(SOME_IP&&) = default;
    SOME_IP(const SOME_IP&) = default;
    SOME_IP& operator=(const SOME_IP&) = default;
    SOME_IP& operator=(SOME_IP&&) = default;

    bool isValid() const { return m_valid; }
    void makeInvalid() { m_valid = false; }
    size_t getSize() const { return size_t(m_headerFields.length) + 8; }

    uint32_t getMessageID() const;
    bool setMessageID(uint32_t id);
    uint16_t getServiceID() const { return m_headerFields.messageID.serviceID; }
    bool setServiceID(uint16_t id);
    uint16_t getMethodID() const { return m_headerFields.messageID.methodID; }
    bool setMethodID(uint16_t id);
    uint32_t getLength() const { return m_headerFields.length; }
    bool setLength(uint32_t length);
    uint32_t getRequestID() const;
    bool setRequestID(uint32_t id);
    uint16_t getClientID() const { return m_headerFields.requestID.clientID; }
    bool setClientID(uint16_t id);
    uint16_t getSessionID() const { return m_headerFields.requestID.sessionID; }
    bool setSessionID(uint16_t id);
    uint8_t getProtocolVersion() const { return m_headerFields.protocolVersion; }
    bool setProtocolVersion(uint8_t v);
    uint8_t getInterfaceVersion() const { return m_headerFields.interfaceVersion; }
    bool setInterfaceVersion(uint8_t v);
    uint8_t getMessageType() const { return m_headerFields.messageType; }
    bool setMessageType(uint8_t v);
    uint8_t getReturnCode() const { return m_headerFields.returnCode; }
    bool setReturnCode(uint8_t v);

    std::string toString(unsigned indent) const;

    static bool isReservedServiceID(uint16_t id);
    static bool isReservedMethodID(uint16_t id);

    friend std::ostream& operator<<(std::ostream& out, const SOME_IP& header);
    friend std::istream& operator>>(std::istream& in, SOME_IP& header);

private:
    friend class SOME_IP_SD_Header;

    SOME_IP_SD_Types::MetaData* m_metaData;
    bool m_valid;
    HeaderFields m_headerFields;
};

std::ostream& operator<<(std::ostream& out, const SOME_IP& header);
std::istream& operator>>(std::istream& in, SOME_IP& header);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
