#ifndef SFW_MAPPING_CAN_SIGNAL_H
#define SFW_MAPPING_CAN_SIGNAL_H

// A mapping service's view of one CAN signal: a raw value of any type, the
// factor and offset of its physical value, and texts for special raw values.

#include <Poco/BasicEvent.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <map>
#include <string>

namespace Wexa {
namespace Mapping {
namespace CAN {

class Signal {
public:
    typedef Poco::SharedPtr<Signal> Ptr;
    typedef std::map<int32_t, std::string> valueMap;

    enum ValueType_t { IEEE_Float32 = 0, IEEE_Float64 = 1, Unsigned = 2, Signed = 3 };

    Signal(int32_t key, ValueType_t valueType, double factor, double offset);
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    virtual ~Signal() = default;

    // Adds the text for raw value `key`; false (and the entry unchanged) when
    // that key has a text already.
    bool addSpecialValue(int32_t key, const std::string& text);

    const Poco::Dynamic::Var& getRawValue() const { return m_rawValue; }
    void setRawValue(const Poco::Dynamic::Var& value) { m_rawValue = value; }
    bool hasValue() const { return m_hasValue; }
    // Raises becomeValid with the signal's key when the signal gains a value.
    void setHasValue(bool hasValue);

    int32_t getKey() const { return m_key; }
    ValueType_t getValueType() const { return m_valueType; }

    // "NO VALUE" without a value; the special text of an integer raw value
    // that has one; otherwise raw * factor + offset (one fused multiply-add)
    // with six decimals. Conversion failures of the raw value are
    // Poco::Dynamic::Var's exceptions.
    std::string getPhysicalValue() const;

    Poco::BasicEvent<int, Poco::FastMutex> becomeValid;

private:
    bool m_hasValue;
    ValueType_t m_valueType;
    int32_t m_key;
    Poco::Dynamic::Var m_rawValue;
    double m_factor;
    double m_offset;
    valueMap m_values;
};

} // namespace CAN
} // namespace Mapping
} // namespace Wexa

#endif
