#ifndef SFW_DISCOVERY_LOGICLAYER_SDREQUESTHANDLER_H
#define SFW_DISCOVERY_LOGICLAYER_SDREQUESTHANDLER_H

// The worker that turns received datagrams into discovery entries: it takes
// the hub's queued datagrams one at a time, splits each into SOME/IP-SD
// messages (only service 0xFFFF, method 0x8100), checks them and raises
// `FindService` or `OfferService` for every find and offer entry. An
// exception of a delegate costs only its entry: the thread goes on.
//
// What a datagram holds that cannot be used (bytes that are no SD message,
// an entry of an unknown type, one the delegates refused as malformed or
// spoofed) is logged in detail at debug priority only: any node sends as
// many datagrams as it likes, with any source address it likes, so one
// warning a period says that datagrams were dropped, with the first reason
// of the datagram it names and how many others were held back.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"
#include "Multicast/MulticastReceiver.h"
#include "sfw/util/LogPace.h"

#include <Poco/BasicEvent.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {

class SDRequestHandler : public Poco::Runnable {
public:
    struct FindServicePayload {
        FindServicePayload(const SOME_IP_SD_Header::EntryData& data, const Poco::Net::SocketAddress& from)
            : entryData(data), origin(from)
        {
        }
        SOME_IP_SD_Header::EntryData entryData;
        Poco::Net::SocketAddress origin;
        bool result = false;
        std::string refusal; // set by a delegate that found the entry malformed
    };
    struct OfferServicePayload {
        OfferServicePayload(const SOME_IP_SD_Header::EntryData& data, const Poco::Net::SocketAddress& from)
            : entryData(data), origin(from)
        {
        }
        SOME_IP_SD_Header::EntryData entryData;
        Poco::Net::SocketAddress origin;
        bool result = false;
        std::string refusal; // set by a delegate that found the entry malformed or spoofed
    };

    struct InternalEntryType {
        enum RequestType_t {
            FIND_SERVICE = 0,
            OFFER_SERVICE = 1,
            SUBSCRIBE = 6,
            SUBSCRIBE_ACK = 7,
            STOP_OFFER_SERVICE = 0x1001,
            STOP_SUBSCRIBE = 0x1006,
            SUBSCRIBE_NACK = 0x1007,
            INVALID = 255,
        };
    };

    // A byte range read as a stream, in place.
    struct DataBuffer : std::streambuf {
        DataBuffer(const char* begin, const char* end)
        {
            char* first = const_cast<char*>(begin);
            setg(first, first, const_cast<char*>(end));
        }
    };

    using MulticastDataPtr = Multicast::MulticastReceiver::MulticastDataPtr;

    Poco::BasicEvent<FindServicePayload> FindService;
    Poco::BasicEvent<OfferServicePayload> OfferService;
    static const uint16_t BitTTL0 = 0x1000;

    explicit SDRequestHandler(Poco::NotificationQueue& queue);
    ~SDRequestHandler() override;

    void run() override;
    // Makes a running or a not yet started `run` return.
    void shutdown();
    // Before the thread starts, so that a `shutdown` that comes before
    // `run` began still ends it.
    void arm() { m_running = true; }
    bool isRunning() const { return m_running; }

    // Public for the tests and the fuzz harness.
    static bool parsePacket(MulticastDataPtr& packet, std::vector<Poco::SharedPtr<SOME_IP_SD_Header>>& out_messages);
    void processDatagram(MulticastDataPtr& packet);

private:
    // False for an entry of an unknown type; `refusal` gets a delegate's.
    bool internal_handleEntry(const SOME_IP_SD_Header::EntryData& data, const Poco::Net::SocketAddress& origin,
                              std::string& refusal);
    // The warning that datagrams were dropped, at its pace.
    void reportDropped(const Poco::Net::SocketAddress& origin, const std::string& what);

    std::atomic<bool> m_running;
    Poco::NotificationQueue& m_queue;
    Util::LogPace m_droppedPace;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
