#ifndef SFW_MAPPING_DATAHANDLER_CANDATAHANDLERBASE_H
#define SFW_MAPPING_DATAHANDLER_CANDATAHANDLERBASE_H

// The base of a mapping service's CAN handler: it owns the CAN message
// database, is one of its signal observers, feeds it every frame the IPC
// link delivers, and carries a frequency reducer keyed by signal whose
// refresh ticks come back to the derived handler's refreshMappings() as a
// CAN refresh message. The refresh is queued on the worker that decodes the
// frames (the link's, which calls handleIPCMessageCAN), whichever
// synchronized service data handler is set: it reads the database that
// worker writes, and the database has no lock. Before any frame was decoded
// on a worker no refresh is queued (the keys stay listed): any other worker
// could run it beside the first frame. Once the decoding worker is gone it
// is dropped. No refresh is queued while no
// synchronized handler is set. A refresh still queued when the handler goes
// does nothing: the destructor clears the handler's anchor first, and waits
// for a refresh under way.
//
// Threads: handleIPCMessageCAN, handleSignal and refreshMappings run on the
// mapping service's worker, one after another; processRefreshTimer runs on
// the reducer's timer thread and only queues.

#include "sfw/mapping/CAN/Signal.h"
#include "sfw/mapping/CAN/Signals.h"
#include "sfw/mapping/DataLayer/DataFrequencyReducerTemplate.h"
#include "sfw/mapping/DataLayer/IDataFrequencyReducerTimer.h"
#include "sfw/mapping/ISynchronizedServiceDataHandler.h"
#include "sfw/mapping/MappingServiceManagerAccess.h"
#include "sfw/mapping/TrivanMessages.h"
#include "sfw/util/IUncopyable.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Wexa {
namespace Mapping {

namespace CAN {
class CANRefreshDataMessage;
struct CANRefreshAnchor;
}

namespace DataLayer {

class CanSignalFrequencyReducer : public DataFrequencyReducerTemplate<jolv::trivan::CAN::SignalId> {
public:
    explicit CanSignalFrequencyReducer(IDataFrequencyReducerTimer& timerCall,
                                       long refreshIntervalMs = DefaultRefreshInterval)
        : DataFrequencyReducerTemplate<jolv::trivan::CAN::SignalId>(timerCall, refreshIntervalMs)
    {}
};

} // namespace DataLayer

namespace DataHandler {

class CANDataHandlerBase :
    public Wexa::Util::IUncopyable,
    public MappingServiceManagerAccess,
    public jolv::trivan::CAN::iCanSignalReceiver,
    private DataLayer::IDataFrequencyReducerTimer {
public:
    // Milliseconds; the refresh interval of the signal reducer.
    static const int64_t DefaultRefreshInterval = 250;

    explicit CANDataHandlerBase(IMappingServiceManagerContainer* container);
    ~CANDataHandlerBase() override;

    virtual CAN::Signal::Ptr getSignal(jolv::trivan::CAN::SignalId signal) = 0;
    virtual void registerMessagesAtIPC() const = 0;

    // One frame into the database: valid when aeIndication is 0, chosen by
    // canMsgId, ignored for an identifier outside the database. Changed
    // signals reach handleSignal of every signal observer before it returns.
    // Called on a worker queue's thread, it makes that queue the refreshes'.
    void handleIPCMessageCAN(const MsgParamCAN_t& param, const uint8_t* data, uint32_t dataLength) const;
    // " isValid=0|1" and, with bytes, ",data=0x.." (upper-case hex without
    // leading zeros, "," between).
    std::string IPCMessage2String(const MsgParamCAN_t& param, const uint8_t* data, uint32_t dataLength) const;

    DataLayer::CanSignalFrequencyReducer& getSignalFrequencyReducer() { return m_signalFrequencyReducer; }
    void setSynchronizedServiceDataHandler(const Poco::SharedPtr<ISynchronizedServiceDataHandler>& handler);

protected:
    friend class CAN::CANRefreshDataMessage;

    virtual void refreshMappings() = 0;
    // The refresh tick, on the reducer's timer thread: queues one CAN
    // refresh message when a synchronized handler is set and a frame has
    // been decoded on a worker, on that worker's queue.
    void processRefreshTimer() override;
    jolv::trivan::CAN::Signals* getSignals() const { return m_signals.get(); }

private:
    std::unique_ptr<jolv::trivan::CAN::Signals> m_signals;
    const std::shared_ptr<CAN::CANRefreshAnchor> m_refreshAnchor;
    // The tick reads both on the timer thread.
    mutable Poco::FastMutex m_synchronizedMutex;
    Poco::SharedPtr<ISynchronizedServiceDataHandler> m_synchronizedServiceDataHandler;
    mutable Wexa::Util::MessageSync::Handle m_decodingWorker; // empty until a frame came on a worker
    // Last: destroyed first, so its timer thread has ended before the rest goes.
    DataLayer::CanSignalFrequencyReducer m_signalFrequencyReducer;
};

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa

#endif
