/*
 * Runs the loop that takes datagrams off a queue, cuts each into messages and passes their entries
 * to the delegates of two events. Control goes from run through processDatagram and parsePacket to
 * internal_handleEntry, all on the thread that called run, delegates included. The reasons for
 * refusing something travel back as strings; processDatagram keeps the first and makes at most one
 * report per datagram. The loop lives only while `m_running` is set, so `arm` has to come before
 * run and `shutdown` ends it.
 */
#include "LogicLayer/SDRequestHandler.h"

#include "LogicLayer/SDCommunicationHub.h"

#include "DataLayer/SdLog.h"

#include "sfw/util/DebugUtils.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <istream>
#include <mutex>

namespace Wexa {
namespace ServiceDiscovery {

using sfw_discovery::hex;

// The flag starts false, so without `arm` a call of run returns before it takes anything. The
// queue is held by reference and must outlive the handler.
SDRequestHandler::SDRequestHandler(Poco::NotificationQueue& queue) : m_running(false), m_queue(queue) {}

// This signals the loop but does not wait for it. The thread in run uses members of this object,
// so its owner has to join it before the handler is destroyed.
SDRequestHandler::~SDRequestHandler()
{
    if (m_running) {
        shutdown();
    }
}

void SDRequestHandler::shutdown()
{
    // The flag is cleared before the wake-up. The other way round, a woken thread could still read
    // true and begin another wait.
    m_running = false;
    m_queue.wakeUpAll();
}

void SDRequestHandler::run()
{
    static std::once_flag named;
    std::call_once(named, [] { DebugUtils::setThreadName("SdReqHdlr", "SDRequestHandler::run"); });
    // A missing delegate is only warned about, and looked for just once, at the start. Entries
    // raised without a delegate count as handled, because nobody fills in their refusal.
    if (!FindService.hasDelegates()) {
        SD_WARNING("SDRequestHandler - found no Delegates (yet) for FindService Entries.");
    }
    if (!OfferService.hasDelegates()) {
        SD_WARNING("SDRequestHandler - found no Delegates (yet) for OfferService Entries.");
    }
    // The flag is tested before each wait, so datagrams still queued at shutdown stay unprocessed,
    // while one already taken from the queue is finished.
    while (m_running) {
        // Bounded, so a shutdown whose wake-up came before this wait began
        // is still seen.
        Poco::AutoPtr<Poco::Notification> notification(m_queue.waitDequeueNotification(200));
        // A wait that timed out gives null, and the cast of null is null, so timeouts and
        // notifications of another class share the branch below. Only a notification that exists
        // is logged as an error.
        auto* message = dynamic_cast<SDCommunicationHub::SDMessageNotification*>(notification.get());
        if (message == nullptr || message->getMsg().isNull()) {
            if (!notification.isNull() && m_running) {
                SD_ERROR("SDRequestHandler - received an empty work-notification.");
            }
            continue;
        }
        MulticastDataPtr datagram = message->getMsg();
        processDatagram(datagram);
    }
}

// Needs a non-null `packet`, which run has checked: its origin is read for the warning.
void SDRequestHandler::processDatagram(MulticastDataPtr& packet)
{
    // The first thing of the datagram that could not be used, for the warning.
    std::string dropped;
    const auto drop = [&dropped](const std::string& what) {
        if (dropped.empty()) {
            dropped = what;
        }
    };
    std::vector<Poco::SharedPtr<SOME_IP_SD_Header>> messages;
    try {
        // False does not mean that nothing was read. With two good messages followed by junk, both
        // are still handled below and the junk is noted as the drop reason. An exception, in
        // contrast, gives up the whole datagram, including messages read before it.
        if (!parsePacket(packet, messages)) {
            drop("bytes that are no SD message");
        }
    } catch (const Poco::Exception& e) {
        SD_DEBUG("SDRequestHandler - failed to parse message: \"" << e.message() << "\".");
        SD_TRACE("SDRequestHandler - message: " << DebugUtils::HexDump(
                     reinterpret_cast<const uint8_t*>(packet->buffer.begin()),
                     static_cast<uint16_t>(packet->buffer.size()), 4));
        reportDropped(packet->origin, "a datagram that does not parse (" + e.message() + ")");
        return;
    }
    SD_DEBUG("run: processing " << messages.size() << " Message(s)...");
    for (const auto& message : messages) {
        if (message.isNull()) {
            SD_ERROR("SDRequestHandler - found nullptr SOME/IP Header.");
            continue;
        }
        if (!message->getSomeIP().isValid()) {
            SD_DEBUG("SDRequestHandler - found invalid SOME/IP Header.");
            SD_TRACE("SDRequestHandler - invalid SOME/IP Header: " << message->getSomeIP().toString(0));
            drop("a message with an invalid SOME/IP header");
            continue;
        }
        if (!message->getSomeIP_SD().isValid()) {
            SD_DEBUG("SDRequestHandler - found invalid SOME/IP SD Payload.");
            SD_TRACE("SDRequestHandler - invalid SOME/IP SD Payload: " << message->getSomeIP_SD().toString(0));
            drop("a message with an invalid SD payload");
            continue;
        }
        const size_t count = message->getNumOfEntries();
        SD_DEBUG("run: processing " << count << " Entrie(s)...");
        for (size_t i = 0; i < count; ++i) {
            const SOME_IP_SD_Header::EntryData data = message->getEntryData(static_cast<uint16_t>(i));
            if (data.entry.isNull()) {
                SD_ERROR("SDRequestHandler - found nullptr SOME/IP Entr, Entry #" << i + 1 << " skipped!");
                continue;
            }
            // Skipped without a call of `drop`, so a reserved instance id alone brings no warning.
            if (SOME_IP_SD_Entry::isReservedInstanceID(data.entry->getInstanceID())) {
                SD_DEBUG("SDRequestHandler - found Entry with reserved Instance-ID 0x"
                    << hex(data.entry->getInstanceID()) << ", Entry #" << hex(unsigned(i + 1)) << " skipped!");
                continue;
            }
            bool handled = false;
            std::string refusal;
            try {
                handled = internal_handleEntry(data, packet->origin, refusal);
            } catch (const std::exception& e) {
                // One entry's failure must not end the thread: the node
                // would stop hearing the network while it counts as running.
                SD_DEBUG("SDRequestHandler - Entry #" << i + 1 << " raised an exception: " << e.what());
                refusal = std::string("an entry whose handling raised an exception (") + e.what() + ")";
            }
            // Three outcomes meet here: not handled without a reason is an unknown type, not
            // handled with a reason is an invalid entry or an exception, and handled with a reason
            // is a refusal by a delegate.
            if (!handled) {
                SD_DEBUG("SDRequestHandler - failed to handle Entry #" << i + 1 << "/" << count << ".");
                drop(refusal.empty() ? std::string("an entry of an unknown type") : refusal);
            } else if (!refusal.empty()) {
                drop(refusal);
            }
        }
    }
    if (!dropped.empty()) {
        reportDropped(packet->origin, dropped);
    }
}

void SDRequestHandler::reportDropped(const Poco::Net::SocketAddress& origin, const std::string& what)
{
    std::uint64_t heldBack = 0;
    // The priority is tested first, so `admit` is not called for a warning that would not be
    // logged.
    if (sfw_discovery::logActive(Poco::Message::PRIO_WARNING) && m_droppedPace.admit(heldBack)) {
        SD_WARNING("SDRequestHandler - dropped from " << origin.toString() << ": " << what
                                                      << Util::LogPace::heldBackText(heldBack)
                                                      << " (said once a period).");
    }
}

// Appends the messages it could read to `out` and returns false if any part of the datagram was
// unusable, so a caller has to look at both. An empty datagram gives true and no messages.
bool SDRequestHandler::parsePacket(MulticastDataPtr& packet, std::vector<Poco::SharedPtr<SOME_IP_SD_Header>>& out)
{
    if (packet.isNull()) {
        SD_ERROR("SDRequestHandler - received nullptr MulticastReceiver packet.");
        return false;
    }
    const char* begin = packet->buffer.begin();
    const size_t size = packet->buffer.size();
    DataBuffer buffer(begin, begin + size);
    std::istream in(&buffer);
    int64_t bytesRemaining = static_cast<int64_t>(size);
    bool result = true;
    // A zero byte where a message would start ends the loop. The service id 0xFFFF starts with
    // 0xFF, which peek returns as 255 and so does not confuse with end of file.
    while (in.good() && in.peek() != std::char_traits<char>::eof() && in.peek() != 0) {
        Poco::SharedPtr<SOME_IP_SD_Header> message = new SOME_IP_SD_Header(static_cast<size_t>(bytesRemaining));
        in >> *message;
        const SOME_IP& header = message->getSomeIP();
        // Reading up to the very last byte may set eof without fail; such a message is complete
        // and accepted.
        bool usable = in.good() || (in.eof() && !in.fail());
        if (usable && header.isValid()
            && (header.getServiceID() != SOME_IP_Types::HeaderValues::ServiceID_SOMEIP_SD
                || header.getMethodID() != SOME_IP_Types::HeaderValues::MethodID_SOMEIP_SD_Msg)) {
            // Only SD messages are read as SD: another service's message on
            // this port is not an SD body that happens to parse.
            SD_DEBUG("SOME_IP-SD message with non-SD Service-ID/Method-ID received: 0x"
                     << hex(header.getServiceID(), 4) << "/0x" << hex(header.getMethodID(), 4) << "!");
            usable = false;
        }
        // The first unusable message ends the parse: what follows it is not read, and what is
        // already in `out` stays.
        if (!usable || !header.isValid() || !message->getSomeIP_SD().isValid()) {
            result = false;
            break;
        }
        SD_TRACE("SDRequestHandler - message content: " << message->toString(0));
        bytesRemaining -= static_cast<int64_t>(message->getSize());
        out.push_back(message);
    }
    size_t bytesParsed = 0;
    for (const auto& message : out) {
        bytesParsed += message->getSize();
    }
    // Catches bytes left over after the loop. In a 44-byte datagram with one 40-byte message and
    // four zero bytes, 4 remain and 40 is not 44, so the result is false although the message is
    // in `out`.
    if (bytesRemaining != 0 && bytesParsed != size) {
        SD_DEBUG("SDRequestHandler - length-error detected: " << size << " Bytes received, but " << bytesParsed
                                                              << " Bytes parsed!");
        result = false;
    }
    return result;
}

bool SDRequestHandler::internal_handleEntry(const SOME_IP_SD_Header::EntryData& data,
                                            const Poco::Net::SocketAddress& origin, std::string& refusal)
{
    if (data.entry.isNull() || !data.entry->isValid()) {
        SD_DEBUG("SDRequestHandler - received invalid or empty EntryData.");
        refusal = "an invalid entry";
        return false;
    }
    unsigned type = static_cast<unsigned>(data.entry->getType());
    // The TTL is folded into the type so that one switch tells an offer from its withdrawal: type
    // 1 with TTL 3 stays 1, with TTL 0 it becomes 0x1001, STOP_OFFER_SERVICE. A find with TTL 0
    // becomes 0x1000, which has no case and ends in the default branch.
    if (data.entry->getTTL() == 0) {
        type |= BitTTL0;
    }
    switch (type) {
    case InternalEntryType::FIND_SERVICE: {
        FindServicePayload payload(data, origin);
        // The delegates run inside notify and write into this local payload, so its refusal can be
        // read right after. True says only that the type was known, even if a delegate refused the
        // entry.
        FindService.notify(this, payload);
        refusal = payload.refusal;
        return true;
    }
    case InternalEntryType::OFFER_SERVICE:
    case InternalEntryType::STOP_OFFER_SERVICE: {
        OfferServicePayload payload(data, origin);
        OfferService.notify(this, payload);
        refusal = payload.refusal;
        return true;
    }
    // Counted as handled with an empty refusal, so eventgroup entries cause no warning about
    // dropped datagrams.
    case InternalEntryType::SUBSCRIBE:
    case InternalEntryType::SUBSCRIBE_ACK:
    case InternalEntryType::STOP_SUBSCRIBE:
    case InternalEntryType::SUBSCRIBE_NACK:
        SD_DEBUG("SDRequestHandler - found not (yet) supported EventgroupEntry, skipping.");
        return true;
    // `refusal` stays empty here, and the caller puts in its own text for an unknown type.
    default:
        SD_DEBUG("SDRequestHandler - found unknown Entry type 0x" << hex(type) << ".");
        return false;
    }
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
