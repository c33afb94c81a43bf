#include "sfw/mapping/CAN/Signal.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace Wexa {
namespace Mapping {
namespace CAN {

Signal::Signal(int32_t key, ValueType_t valueType, double factor, double offset)
    : m_hasValue(false), m_valueType(valueType), m_key(key), m_factor(factor), m_offset(offset)
{}

bool Signal::addSpecialValue(int32_t key, const std::string& text) { return m_values.emplace(key, text).second; }

void Signal::setHasValue(bool hasValue)
{
    const bool gained = hasValue && !m_hasValue;
    m_hasValue = hasValue;
    if (gained) {
        int key = m_key;
        becomeValid.notify(this, key);
    }
}

std::string Signal::getPhysicalValue() const
{
    if (!m_hasValue) {
        return "NO VALUE";
    }
    if (m_valueType == Unsigned || m_valueType == Signed) {
        const auto special = m_values.find(m_rawValue.convert<Poco::Int32>());
        if (special != m_values.end()) {
            return special->second;
        }
    }
    const double physical = std::fma(m_rawValue.convert<double>(), m_factor, m_offset);
    const int needed = std::snprintf(nullptr, 0, "%f", physical);
    if (needed <= 0) {
        return std::string();
    }
    std::vector<char> text(static_cast<size_t>(needed) + 1);
    std::snprintf(text.data(), text.size(), "%f", physical);
    return std::string(text.data(), static_cast<size_t>(needed));
}

} // namespace CAN
} // namespace Mapping
} // namespace Wexa
