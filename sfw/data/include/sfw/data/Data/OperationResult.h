#ifndef SFW_DATA_DATA_OPERATIONRESULT_H
#define SFW_DATA_DATA_OPERATIONRESULT_H

// The outcome of a fallible data-model operation: a code and a message that
// is never empty (an empty one becomes the code's word).

#include <string>

namespace Wexa {
namespace Data {

struct OperationResult {
    enum Value {
        OK = 0,
        NO_UPDATE = 1,
        PROCESSING_ERROR = 2,
        INVALID_OPERATION = 3,
        INVALID_VALUE = 4,
        INVALID_OBJECT = 5,
        WRONG_PROPERTY_TYPE = 6,
        UNKNOWN_PROPERTY = 7,
        UNKNOWN_OBJECT = 8,
        NOT_FOUND = 9,
        DUPLICATE = 10,
        FORBIDDEN = 11
    };

    OperationResult(Value value, const std::string& message);
    OperationResult(const OperationResult&) = default;
    OperationResult& operator=(const OperationResult&) = default;

    void set(Value value, const std::string& message);

    const std::string& toString() const { return m_errorMsg; }
    operator std::string() const { return m_errorMsg; }
    Value value() const { return m_value; }
    operator Value() const { return m_value; }
    explicit operator int() const { return static_cast<int>(m_value); }
    bool isSuccess() const { return m_value == OK || m_value == NO_UPDATE; }

    static std::string valueToString(int value);

    Value m_value;
    std::string m_errorMsg;
};

}  // namespace Data
}  // namespace Wexa

#endif
