#pragma once

// The entry point of the access-control plug-in and the records it reads.
// Shared by the plug-in and by every loader; the layouts are fixed (host byte
// order except where noted) and must not change on one side only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace nx::iam {

// Who asks. Zero-filled before use; only the fields of `kind` are read.
struct Check_policy_identity {
    enum Kind : std::uint8_t {
        kind_posix = 0,
        kind_tcp_ip = 1,
    };

    struct Posix {
        std::uint32_t process_id;
        std::uint32_t user_id;
        std::uint32_t group_id;
    };

    struct Tcp_ip {
        std::uint8_t ip_version; // 4 or 6
        std::array<std::uint8_t, 16> address; // network order; 4 bytes used for version 4
        std::uint16_t port;
    };

    std::uint8_t kind;
    union {
        Posix posix;
        Tcp_ip tcp_ip;
    };
};

// What is asked for.
struct Check_policy_service {
    enum Kind : std::uint8_t {
        kind_someip = 0,
    };
    enum Operation : std::uint8_t {
        provide_service = 0,
        use_service = 1,
        call_method = 2,
        subscribe_event = 3,
    };

    std::uint8_t kind;
    std::uint8_t operation;
    std::uint32_t someip_service_id;
    // The method id for call_method, the event id for subscribe_event, else 0.
    std::uint16_t someip_operation_id;
};

static_assert(std::is_standard_layout_v<Check_policy_identity> && std::is_trivially_copyable_v<Check_policy_identity>);
static_assert(sizeof(Check_policy_identity) == 24);
static_assert(offsetof(Check_policy_identity, posix) == 4);
static_assert(offsetof(Check_policy_identity::Tcp_ip, address) == 1);
static_assert(offsetof(Check_policy_identity::Tcp_ip, port) == 18);
static_assert(std::is_standard_layout_v<Check_policy_service> && std::is_trivially_copyable_v<Check_policy_service>);
static_assert(sizeof(Check_policy_service) == 12);
static_assert(offsetof(Check_policy_service, someip_service_id) == 4);
static_assert(offsetof(Check_policy_service, someip_operation_id) == 8);

// Receives the answer: the request id and the decision (0 denied, 1 allowed).
using Decision_function = void (*)(std::uint32_t request_id, std::uint8_t decision);

using Check_policy_function = void (*)(const Check_policy_identity* identity, const Check_policy_service* service,
                                       std::uint32_t request_id, Decision_function answer);

// The name under which loaders look the entry point up.
inline constexpr const char* check_policy_symbol = "check_policy";

} // namespace nx::iam

extern "C" {

// Answers exactly once through `answer` with the same request id: at once on
// the calling thread when the input is rejected, otherwise normally later from
// a thread of the plug-in. Copies what it needs from both records before it
// returns; lets no exception out.
void check_policy(const nx::iam::Check_policy_identity* identity, const nx::iam::Check_policy_service* service,
                  std::uint32_t request_id, nx::iam::Decision_function answer);
}
