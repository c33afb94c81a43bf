#ifndef SFW_MAPPING_DATAHANDLER_DIAGNOSTICDATA_H
#define SFW_MAPPING_DATAHANDLER_DIAGNOSTICDATA_H

// A diagnostic value in the host's non-volatile storage: its address
// (namespace and key) and its bytes.

#include <cstdint>

namespace Wexa {
namespace Mapping {
namespace Diagnosis {

typedef struct _DiagnosticDataKey {
    uint32_t diagNamespace;
    uint32_t diagKey;

    // The cache key: the namespace in the upper, the key in the lower half.
    uint64_t getKey() const { return (static_cast<uint64_t>(diagNamespace) << 32) | diagKey; }
} DiagnosticDataKey_t;

// A byte string that owns its bytes; empty is (null, 0).
class DiagnosticDataValue {
public:
    DiagnosticDataValue() = default;
    DiagnosticDataValue(const DiagnosticDataValue& other);
    DiagnosticDataValue(DiagnosticDataValue&& other) noexcept;
    DiagnosticDataValue& operator=(const DiagnosticDataValue& other);
    DiagnosticDataValue& operator=(DiagnosticDataValue&& other) noexcept;
    virtual ~DiagnosticDataValue();

    // The target gets a fresh copy of the bytes (empty when this is empty).
    void copyTo(DiagnosticDataValue& target) const;
    // The target gets the bytes; this value becomes empty.
    void moveTo(DiagnosticDataValue& target);

    uint32_t getLength() const { return length; }
    const uint8_t* getData() const { return data; }
    // Frees the bytes held so far and takes `newData`, an array allocated
    // with new[] (null with a length of 0 for empty).
    void setDataAndLength(uint8_t* newData, uint32_t newLength);

private:
    void release();

    uint8_t* data = nullptr;
    uint32_t length = 0;
};

} // namespace Diagnosis
} // namespace Mapping
} // namespace Wexa

#endif
