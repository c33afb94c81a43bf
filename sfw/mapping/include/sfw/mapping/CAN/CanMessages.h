#ifndef SFW_MAPPING_CAN_CANMESSAGES_H
#define SFW_MAPPING_CAN_CANMESSAGES_H

// The CAN message database's types: the ids of the known messages and
// signals, one class per message with one member per signal holding its last
// raw value, and the two observer interfaces. Made from CanDatabaseTable.h.

#include "sfw/mapping/CAN/CanDatabaseTable.h"

#include <cstdint>

namespace jolv {
namespace trivan {
namespace CAN {

typedef uint8_t bool_t;

enum ErrorType : uint32_t { Ok = 0, NotOk = 1 };

// One enumerator per message, valued with its CAN identifier.
enum MessageId : uint32_t {
#define SFW_CAN_MESSAGE_ID(name, member, id) name = id,
    SFW_CAN_MESSAGES(SFW_CAN_MESSAGE_ID)
#undef SFW_CAN_MESSAGE_ID
};

// One enumerator per signal: message and signal joined by an underscore.
enum SignalId : uint32_t {
#define SFW_CAN_SIGNAL_ID(msg, sig, member, id, start, length, type, factor, offset, page) msg##_##sig = id,
    SFW_CAN_ALL_SIGNALS(SFW_CAN_SIGNAL_ID)
#undef SFW_CAN_SIGNAL_ID
};

class iCanSignalReceiver {
public:
    virtual ~iCanSignalReceiver() = default;
    virtual void handleSignal(SignalId signal, bool_t isValid) = 0;
};

class iCanMessageReceiver {
public:
    virtual ~iCanMessageReceiver() = default;
    virtual void handleMessage(MessageId message, bool_t isValid) = 0;
};

class iCanMessage {
public:
    virtual ~iCanMessage() = default;

    bool_t isValid() const { return m_isValid; }
    void setIsValid(bool_t isValid) { m_isValid = isValid; }

    // The raw value of the signal of `length` bits (1 to 64) from `startBit`
    // on, bits in Intel order (bit n is bit n mod 8 of byte n div 8, a
    // signal's low bits in its lowest byte). Worked in 64 bits, so that a
    // signal that spans five or more bytes keeps its high bits. 0 when a
    // byte of the signal lies beyond the frame, for a length of 0 or above
    // 64, and for a null frame.
    static uint64_t getValueOfSignal(uint8_t startBit, uint8_t length, const uint8_t* data, uint32_t dataLength);

protected:
    bool_t m_isValid = 0;
};

namespace Messages {

// The last raw value of one signal with the factor and offset of its
// physical value (raw * factor + offset). The integer conversions give the
// raw value, the float conversion the physical value.
template <typename T>
class _Signal {
public:
    _Signal(float factor, float offset) : m_factor(factor), m_offset(offset), m_value(0) {}

    void setRaw(T value) { m_value = value; }
    T getRaw() const { return m_value; }

    operator uint8_t() const { return static_cast<uint8_t>(m_value); }
    operator int8_t() const { return static_cast<int8_t>(m_value); }
    operator uint16_t() const { return static_cast<uint16_t>(m_value); }
    operator int16_t() const { return static_cast<int16_t>(m_value); }
    operator uint32_t() const { return static_cast<uint32_t>(m_value); }
    operator int32_t() const { return static_cast<int32_t>(m_value); }
    operator float() const { return static_cast<float>(m_value) * m_factor + m_offset; }

private:
    float m_factor;
    float m_offset;
    T m_value;
};

#define SFW_CAN_SIGNAL_CLASS(msg, sig, member, id, start, length, type, factor, offset, page)                          \
    class sig##_t : public _Signal<type> {                                                                             \
    public:                                                                                                            \
        sig##_t() : _Signal<type>(static_cast<float>(factor), static_cast<float>(offset)) {}                           \
    };                                                                                                                 \
    sig##_t member;

#define SFW_CAN_MESSAGE_CLASS(name, member, id)                                                                        \
    class name##_t : public iCanMessage {                                                                              \
    public:                                                                                                            \
        name##_t() = default;                                                                                          \
        ~name##_t() override {}                                                                                        \
        SFW_CAN_SIGNALS_##name(SFW_CAN_SIGNAL_CLASS)                                                                   \
    };

SFW_CAN_MESSAGES(SFW_CAN_MESSAGE_CLASS)

#undef SFW_CAN_MESSAGE_CLASS
#undef SFW_CAN_SIGNAL_CLASS

} // namespace Messages
} // namespace CAN
} // namespace trivan
} // namespace jolv

#endif
