#ifndef SFW_DISCOVERY_LOGICLAYER_SDREQUESTHANDLER_H
#define SFW_DISCOVERY_LOGICLAYER_SDREQUESTHANDLER_H

// The worker that turns received datagrams into discovery entries: it takes
// the hub's queued datagrams one at a time, splits each into SOME/IP-SD
// messages (only service 0xFFFF, method 0x8100), checks them and raises
// `FindService` or `OfferService` for every find and offer entry. An
// exception of a delegate costs only its entry: the thread goes on.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"
#include "Multicast/MulticastReceiver.h"

#include <Poco/BasicEvent.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <streambuf>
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
    };
    struct OfferServicePayload {
        OfferServicePayload(const SOME_IP_SD_Header::EntryData& data, const Poco::Net::SocketAddress& from)
            : entryData(data), origin(from)
        {
        }
        SOME_IP_SD_Header::EntryData entryData;
        Poco::Net::SocketAddress origin;
        bool result = false;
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
    bool internal_handleEntry(const SOME_IP_SD_Header::EntryData& data, const Poco::Net::SocketAddress& origin);

    std::atomic<bool> m_running;
    Poco::NotificationQueue& m_queue;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
