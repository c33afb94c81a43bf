#include "sfw/mapping/DataHandler/DiagnosticData.h"

#include <cstring>
#include <utility>

namespace Wexa {
namespace Mapping {
namespace Diagnosis {

DiagnosticDataValue::DiagnosticDataValue(const DiagnosticDataValue& other) { other.copyTo(*this); }

DiagnosticDataValue::DiagnosticDataValue(DiagnosticDataValue&& other) noexcept
    : data(std::exchange(other.data, nullptr)), length(std::exchange(other.length, 0u))
{}

DiagnosticDataValue& DiagnosticDataValue::operator=(const DiagnosticDataValue& other)
{
    if (this != &other) {
        other.copyTo(*this);
    }
    return *this;
}

DiagnosticDataValue& DiagnosticDataValue::operator=(DiagnosticDataValue&& other) noexcept
{
    if (this != &other) {
        release();
        data = std::exchange(other.data, nullptr);
        length = std::exchange(other.length, 0u);
    }
    return *this;
}

DiagnosticDataValue::~DiagnosticDataValue() { release(); }

void DiagnosticDataValue::copyTo(DiagnosticDataValue& target) const
{
    if (&target == this) {
        return;
    }
    uint8_t* copy = nullptr;
    if (data != nullptr && length > 0) {
        copy = new uint8_t[length];
        std::memcpy(copy, data, length);
    }
    target.setDataAndLength(copy, copy != nullptr ? length : 0u);
}

void DiagnosticDataValue::moveTo(DiagnosticDataValue& target)
{
    if (&target != this) {
        target = std::move(*this);
    }
}

void DiagnosticDataValue::setDataAndLength(uint8_t* newData, uint32_t newLength)
{
    if (newData == data) {
        length = newData != nullptr ? newLength : 0u;
        return;
    }
    release();
    data = newData;
    length = newData != nullptr ? newLength : 0u;
}

void DiagnosticDataValue::release()
{
    delete[] data;
    data = nullptr;
    length = 0;
}

} // namespace Diagnosis
} // namespace Mapping
} // namespace Wexa
