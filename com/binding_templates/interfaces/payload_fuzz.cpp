// Fuzz harness over the payload types of the diagnostic manager's interfaces.
// Built once per type (NX_PAYLOAD_TYPE fixed) for libFuzzer, and once with
// the first input byte picking the type for the replay run of every build.
// Whatever reads without an exception must write again and read back to the
// same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "oz/com/read_buffer.h"
#include "oz/com/someip/serialization.h"
#include "oz/dm/types.h"

namespace {

using namespace oz::com::someip::serialization;
using Bytes = std::vector<std::uint8_t>;

template <typename T>
void check(const Bytes& payload)
{
    // The generated interfaces serialize with the default settings.
    const Serialization_properties properties{};
    T value{};
    try {
        oz::com::Read_buffer<Bytes> in(payload);
        deserialize_dispatch(in, value, properties);
    } catch (const std::exception&) {
        return; // refused input is fine; crashes and leaks are what we look for
    }
    Bytes again;
    serialize_dispatch(again, value, properties);
    oz::com::Read_buffer<Bytes> in(again);
    T decoded{};
    deserialize_dispatch(in, decoded, properties);
    if (!(decoded == value) || in.position() != again.size()) {
        std::abort();
    }
}

void check_type(unsigned type, const Bytes& payload)
{
    using namespace oz::dm::types;
    switch (type % 7) {
    case 0:
        check<DiagnosticConversationIdentifierType>(payload);
        break;
    case 1:
        check<DiagnosticConversationStatusType>(payload);
        break;
    case 2:
        check<DTCStatusChangedType>(payload);
        break;
    case 3:
        check<std::vector<DiagnosticConversationIdentifierType>>(payload);
        break;
    case 4:
        // UDS request and response data.
        check<std::vector<std::uint8_t>>(payload);
        break;
    case 5:
        // The meta information of a UDS request.
        check<std::map<std::string, std::string>>(payload);
        break;
    default:
        check<std::vector<DTCStatusChangedType>>(payload);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
#ifdef NX_PAYLOAD_TYPE
    check_type(NX_PAYLOAD_TYPE, Bytes(data, data + size));
#else
    if (size == 0) {
        return 0;
    }
    check_type(data[0], Bytes(data + 1, data + size));
#endif
    return 0;
}
