#ifndef SFW_MAPPING_CAN_SIGNALS_H
#define SFW_MAPPING_CAN_SIGNALS_H

// The CAN message database of one CAN data handler: the last raw value of
// every known signal and the validity of every message, fed frame by frame,
// and the observers told which signals and messages a frame changed.
//
// No lock: decoding, notification and reading happen on the mapping
// service's worker thread. Observers are called synchronously inside the
// dispatch; registering or deregistering an observer while observers are
// being called is refused (NotOk), so that the walk over them stays sound.

#include "sfw/mapping/CAN/CanMessages.h"
#include "sfw/mapping/TrivanMessages.h"

#include <cstdint>
#include <map>

namespace jolv {
namespace trivan {
namespace CAN {

class Signals {
public:
    typedef std::map<iCanSignalReceiver*, iCanSignalReceiver*> MyMap_t;
    typedef std::map<iCanMessageReceiver*, iCanMessageReceiver*> MyMapMsg_t;

    Signals() = default;
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;
    virtual ~Signals() = default;

    // Every message of the database is a classic frame of at most this many
    // bytes; a longer payload is no frame of it.
    static constexpr uint32_t kMaxFrameBytes = 8;

    // Decodes one frame: valid when aeIndication is 0 and the payload is no
    // longer than kMaxFrameBytes (a longer one counts as a frame reported
    // invalid); the message is chosen by canMsgId, and a frame of an
    // identifier outside the database is ignored. nwChannel plays no part.
    void handleIPCMessage(const MsgParamCAN_t& param, const uint8_t* data, uint32_t dataLength);

    // One step per message: a valid frame stores and reports the signals
    // that changed (all of them on the first valid frame after start or
    // after an invalid phase); a frame reported invalid never yields values:
    // on the change from valid it reports every signal as invalid, and the
    // stored values stay those of the last valid frame. The message
    // observers hear of every frame.
#define SFW_CAN_HANDLE_DECL(name, member, id)                                                                          \
    void handle##name(const uint8_t* data, uint32_t dataLength, bool_t isValid);
    SFW_CAN_MESSAGES(SFW_CAN_HANDLE_DECL)
#undef SFW_CAN_HANDLE_DECL

    // Ok when added (removed); NotOk for a null observer, one already held
    // (not held), and during a notification.
    ErrorType registerSignalReceiver(iCanSignalReceiver* receiver);
    ErrorType deregisterSignalReceiver(iCanSignalReceiver* receiver);
    ErrorType registerMessageReceiver(iCanMessageReceiver* receiver);
    ErrorType deregisterMessageReceiver(iCanMessageReceiver* receiver);
    void clearReceivers();

    void notifySignalReceivers(SignalId signal, bool_t isValid);
    void notifyMessageReceivers(MessageId message, bool_t isValid);

    // Readers, always Ok: the raw value of one signal, a copy of one message.
#define SFW_CAN_SIGNAL_READER(msg, sig, member, id, start, length, type, factor, offset, page)                         \
    ErrorType getSignal_##msg##_##sig(type& value) const;
    SFW_CAN_ALL_SIGNALS(SFW_CAN_SIGNAL_READER)
#undef SFW_CAN_SIGNAL_READER
#define SFW_CAN_MESSAGE_READER(name, member, id) ErrorType getMessage_##name(Messages::name##_t& message) const;
    SFW_CAN_MESSAGES(SFW_CAN_MESSAGE_READER)
#undef SFW_CAN_MESSAGE_READER

    // False also for an identifier outside the database.
    bool_t isMessageValid(MessageId message) const;

private:
    struct Database {
#define SFW_CAN_DB_MEMBER(name, member, id) Messages::name##_t member;
        SFW_CAN_MESSAGES(SFW_CAN_DB_MEMBER)
#undef SFW_CAN_DB_MEMBER
    };

#define SFW_CAN_STEP_DECL(msg, sig, member, id, start, length, type, factor, offset, page)                             \
    void handle_##msg##_##sig(const uint8_t* data, uint32_t dataLength, bool_t isValid, bool_t sameValidity);
    SFW_CAN_ALL_SIGNALS(SFW_CAN_STEP_DECL)
#undef SFW_CAN_STEP_DECL
#define SFW_CAN_DB_ACCESS(name, member, id)                                                                            \
    Messages::name##_t& db_##name() { return m_db.member; }                                                            \
    const Messages::name##_t& db_##name() const { return m_db.member; }
    SFW_CAN_MESSAGES(SFW_CAN_DB_ACCESS)
#undef SFW_CAN_DB_ACCESS
    // The multiplexer value just decoded for a multiplexed message; -1 for
    // the others.
    int currentPage(MessageId message) const;

    MyMap_t m_receivers;
    MyMapMsg_t m_msgReceivers;
    Database m_db;
    unsigned m_notifying = 0;
};

} // namespace CAN
} // namespace trivan
} // namespace jolv

#endif
