#include "sfw/mapping/CAN/Signals.h"

namespace jolv {
namespace trivan {
namespace CAN {

namespace {

// Counts a walk over the observers, also when an observer throws.
class NotifyingScope {
public:
    explicit NotifyingScope(unsigned& depth) : m_depth(depth) { ++m_depth; }
    ~NotifyingScope() { --m_depth; }
    NotifyingScope(const NotifyingScope&) = delete;
    NotifyingScope& operator=(const NotifyingScope&) = delete;

private:
    unsigned& m_depth;
};

} // namespace

void Signals::handleIPCMessage(const MsgParamCAN_t& param, const uint8_t* data, uint32_t dataLength)
{
    const bool_t isValid = param.aeIndication == 0 && dataLength <= kMaxFrameBytes ? 1 : 0;
    switch (param.canMsgId) {
#define SFW_CAN_DISPATCH(name, member, id)                                                                             \
    case id:                                                                                                           \
        handle##name(data, dataLength, isValid);                                                                       \
        break;
        SFW_CAN_MESSAGES(SFW_CAN_DISPATCH)
#undef SFW_CAN_DISPATCH
    default:
        break;
    }
}

int Signals::currentPage(MessageId message) const
{
    if (message == VIN_01) {
        return m_db.m_vin_01.m_vin_01_mux.getRaw();
    }
    return -1;
}

// A message's step. Its validity before the frame decides what the frame
// reports: a valid frame after an invalid phase (or the first one) reports
// every signal, later valid frames only the changed ones. An invalid frame
// extracts nothing: what it carries is not a value of the message.
#define SFW_CAN_STEP_CALL(msg, sig, member, id, start, length, type, factor, offset, page)                             \
    handle_##msg##_##sig(data, dataLength, valid, same);
#define SFW_CAN_INVALID_CALL(msg, sig, member, id, start, length, type, factor, offset, page)                          \
    notifySignalReceivers(msg##_##sig, 0);
#define SFW_CAN_HANDLE_DEF(name, member, id)                                                                           \
    void Signals::handle##name(const uint8_t* data, uint32_t dataLength, bool_t isValid)                               \
    {                                                                                                                  \
        const bool_t previous = m_db.member.isValid();                                                                 \
        const bool_t valid = isValid != 0 ? 1 : 0;                                                                     \
        m_db.member.setIsValid(valid);                                                                                 \
        const bool_t same = valid == previous ? 1 : 0;                                                                 \
        if (valid != 0) {                                                                                              \
            SFW_CAN_SIGNALS_##name(SFW_CAN_STEP_CALL)                                                                  \
        } else if (previous != 0) {                                                                                    \
            SFW_CAN_SIGNALS_##name(SFW_CAN_INVALID_CALL)                                                               \
        }                                                                                                              \
        notifyMessageReceivers(name, valid);                                                                           \
    }
SFW_CAN_MESSAGES(SFW_CAN_HANDLE_DEF)
#undef SFW_CAN_HANDLE_DEF
#undef SFW_CAN_INVALID_CALL
#undef SFW_CAN_STEP_CALL

// A signal's step: a signal of another multiplexer page than the one just
// decoded is left alone.
#define SFW_CAN_STEP_DEF(msg, sig, member, id, start, length, type, factor, offset, page)                              \
    void Signals::handle_##msg##_##sig(const uint8_t* data, uint32_t dataLength, bool_t isValid, bool_t sameValidity)  \
    {                                                                                                                  \
        if ((page) >= 0 && currentPage(msg) != (page)) {                                                               \
            return;                                                                                                    \
        }                                                                                                              \
        const type value = static_cast<type>(iCanMessage::getValueOfSignal(start, length, data, dataLength));          \
        auto& signal = db_##msg().member;                                                                              \
        if (sameValidity == 0 || value != signal.getRaw()) {                                                           \
            signal.setRaw(value);                                                                                      \
            notifySignalReceivers(msg##_##sig, isValid);                                                               \
        }                                                                                                              \
    }
SFW_CAN_ALL_SIGNALS(SFW_CAN_STEP_DEF)
#undef SFW_CAN_STEP_DEF

ErrorType Signals::registerSignalReceiver(iCanSignalReceiver* receiver)
{
    if (receiver == nullptr || m_notifying != 0) {
        return NotOk;
    }
    return m_receivers.emplace(receiver, receiver).second ? Ok : NotOk;
}

ErrorType Signals::deregisterSignalReceiver(iCanSignalReceiver* receiver)
{
    if (m_notifying != 0) {
        return NotOk;
    }
    return m_receivers.erase(receiver) != 0 ? Ok : NotOk;
}

ErrorType Signals::registerMessageReceiver(iCanMessageReceiver* receiver)
{
    if (receiver == nullptr || m_notifying != 0) {
        return NotOk;
    }
    return m_msgReceivers.emplace(receiver, receiver).second ? Ok : NotOk;
}

ErrorType Signals::deregisterMessageReceiver(iCanMessageReceiver* receiver)
{
    if (m_notifying != 0) {
        return NotOk;
    }
    return m_msgReceivers.erase(receiver) != 0 ? Ok : NotOk;
}

void Signals::clearReceivers()
{
    m_receivers.clear();
    m_msgReceivers.clear();
}

void Signals::notifySignalReceivers(SignalId signal, bool_t isValid)
{
    NotifyingScope scope(m_notifying);
    for (const auto& entry : m_receivers) {
        entry.second->handleSignal(signal, isValid);
    }
}

void Signals::notifyMessageReceivers(MessageId message, bool_t isValid)
{
    NotifyingScope scope(m_notifying);
    for (const auto& entry : m_msgReceivers) {
        entry.second->handleMessage(message, isValid);
    }
}

#define SFW_CAN_SIGNAL_READER_DEF(msg, sig, member, id, start, length, type, factor, offset, page)                     \
    ErrorType Signals::getSignal_##msg##_##sig(type& value) const                                                      \
    {                                                                                                                  \
        value = db_##msg().member.getRaw();                                                                            \
        return Ok;                                                                                                     \
    }
SFW_CAN_ALL_SIGNALS(SFW_CAN_SIGNAL_READER_DEF)
#undef SFW_CAN_SIGNAL_READER_DEF

#define SFW_CAN_MESSAGE_READER_DEF(name, member, id)                                                                   \
    ErrorType Signals::getMessage_##name(Messages::name##_t& message) const                                            \
    {                                                                                                                  \
        message = m_db.member;                                                                                         \
        return Ok;                                                                                                     \
    }
SFW_CAN_MESSAGES(SFW_CAN_MESSAGE_READER_DEF)
#undef SFW_CAN_MESSAGE_READER_DEF

bool_t Signals::isMessageValid(MessageId message) const
{
    switch (message) {
#define SFW_CAN_VALIDITY(name, member, id)                                                                             \
    case name:                                                                                                         \
        return m_db.member.isValid();
        SFW_CAN_MESSAGES(SFW_CAN_VALIDITY)
#undef SFW_CAN_VALIDITY
    }
    return 0;
}

} // namespace CAN
} // namespace trivan
} // namespace jolv
