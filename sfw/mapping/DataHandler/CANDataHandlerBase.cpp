#include "sfw/mapping/DataHandler/CANDataHandlerBase.h"

#include "HandlerLog.h"

#include "sfw/mapping/DataHandler/CANRefreshDataMessage.h"
#include "sfw/util/Message/MessageSync.h"

#include <cstdio>

namespace Wexa {
namespace Mapping {

namespace CAN {

CANRefreshDataMessage::~CANRefreshDataMessage()
{
    if (!m_started) {
        m_anchor->queued = false;
    }
}

void CANRefreshDataMessage::processData()
{
    // Keys listed while this refresh maps are due for a refresh after it.
    m_started = true;
    m_anchor->queued = false;
    std::lock_guard<std::recursive_mutex> lock(m_anchor->mutex);
    if (m_anchor->handler != nullptr) {
        m_anchor->handler->refreshMappings();
    }
}

} // namespace CAN

namespace DataHandler {

CANDataHandlerBase::CANDataHandlerBase(IMappingServiceManagerContainer* container)
    : MappingServiceManagerAccess(container), m_signals(new jolv::trivan::CAN::Signals),
      m_refreshAnchor(std::make_shared<CAN::CANRefreshAnchor>()),
      m_signalFrequencyReducer(*this, static_cast<long>(DefaultRefreshInterval))
{
    m_signals->registerSignalReceiver(this);
    m_refreshAnchor->handler = this;
}

CANDataHandlerBase::~CANDataHandlerBase()
{
    {
        // Waits for a refresh under way; the ones still queued find nobody.
        std::lock_guard<std::recursive_mutex> lock(m_refreshAnchor->mutex);
        m_refreshAnchor->handler = nullptr;
    }
    m_signals->deregisterSignalReceiver(this);
    m_signals->clearReceivers();
}

void CANDataHandlerBase::handleIPCMessageCAN(const MsgParamCAN_t& param, const uint8_t* data, uint32_t dataLength) const
{
    const Wexa::Util::MessageSync::Handle worker = Wexa::Util::MessageSync::currentWorker();
    if (!worker.empty()) {
        Poco::FastMutex::ScopedLock lock(m_synchronizedMutex);
        if (!m_decodingWorker.sameQueue(worker)) {
            m_decodingWorker = worker;
        }
    }
    m_signals->handleIPCMessage(param, data, dataLength);
}

std::string CANDataHandlerBase::IPCMessage2String(const MsgParamCAN_t& param, const uint8_t* data,
                                                  uint32_t dataLength) const
{
    std::string text;
    text.reserve(static_cast<size_t>(dataLength) * 5u + 16u);
    text += " isValid=";
    text += param.aeIndication != 0 ? "0" : "1";
    if (dataLength != 0 && data != nullptr) {
        text += ",data=";
        char byte[8];
        for (uint32_t i = 0; i < dataLength; ++i) {
            std::snprintf(byte, sizeof byte, "%s0x%X", i == 0 ? "" : ",", data[i]);
            text += byte;
        }
    }
    return text;
}

void CANDataHandlerBase::setSynchronizedServiceDataHandler(
    const Poco::SharedPtr<ISynchronizedServiceDataHandler>& handler)
{
    Poco::SharedPtr<ISynchronizedServiceDataHandler> previous(handler);
    {
        Poco::FastMutex::ScopedLock lock(m_synchronizedMutex);
        m_synchronizedServiceDataHandler.swap(previous);
    }
    // The handler replaced may go here, outside the mutex: its end may wait
    // for its worker, and that worker may be decoding a frame, which takes
    // the mutex to note its queue.
}

void CANDataHandlerBase::processRefreshTimer()
{
    SFW_MAP_DEBUG("can frequency reducer refresh timer elapsed");
    Poco::FastMutex::ScopedLock lock(m_synchronizedMutex);
    if (m_synchronizedServiceDataHandler.isNull()) {
        return;
    }
    // The refresh reads the database the decoding worker writes: it runs
    // there, whichever handler is set. On another worker it would read the
    // signals while a frame is decoded into them. Until a frame has come on
    // a worker that worker is not known, and any other one could run the
    // refresh beside the first frame: the keys stay listed for a tick after
    // it.
    if (m_decodingWorker.empty() || m_refreshAnchor->queued.exchange(true)) {
        return;
    }
    auto* message = new CAN::CANRefreshDataMessage(m_refreshAnchor);
    if (!m_decodingWorker.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
        message->release();
    }
}

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa
