#include "sfw/data/Data/OperationResult.h"

namespace Wexa {
namespace Data {

OperationResult::OperationResult(Value value, const std::string& message) : m_value(OK)
{
    set(value, message);
}

void OperationResult::set(Value value, const std::string& message)
{
    m_value = value;
    m_errorMsg = message.empty() ? valueToString(value) : message;
}

std::string OperationResult::valueToString(int value)
{
    static const char* const words[] = {"ok",           "ok",        "processing_error", "invalid_operation",
                                        "invalid_value", "invalid_object", "wrong_type", "unknown_property",
                                        "unknown_object", "not_found", "duplicate", "forbidden"};
    if (value < 0 || value >= static_cast<int>(sizeof(words) / sizeof(words[0]))) {
        return "<invalid result value>";
    }
    return words[value];
}

}  // namespace Data
}  // namespace Wexa
