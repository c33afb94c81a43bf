/*
 * Callers hold an identifier or a service through its abstract base, while a class template wraps
 * a plain payload struct and supplies the type number and the text. The payload is copied in at
 * construction and has no setter, so an object's text stays the same for its whole life. Code that
 * needs the concrete payload has to cast down to the matching template instance first.
 */
#pragma once

// The decision values and the objects that describe who asks (identifier)
// and for what (service). Their texts key the decision cache, so two requests
// share a cached decision only when every field that the server sees agrees.

#include <cstdint>
#include <memory>
#include <string>

#include "ara/log/logger.h"
#include "ara/log/logging.h"

namespace nx::iam {

enum class Decision : std::uint8_t {
    denied = 0,
    allowed = 1,
    error = 2,
};

struct Ara_logger_traits {
    static ara::log::Logger& create() { return ara::log::CreateLogger("IAM", "telm1_iam"); }
};

template <typename Traits>
class Logging_facilities {
public:
    static ara::log::Logger& get_instance()
    {
        // The static is only a reference, set by the first call; C++ makes that initialization
        // thread-safe. Each Traits type gets one logger, and nothing is destroyed here at exit.
        static ara::log::Logger& logger = Traits::create();
        return logger;
    }
};

using Plugin_log = Logging_facilities<Ara_logger_traits>;

namespace identifier {

struct Identifier_posix {
    std::int32_t pid = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

struct Ip_address {
    enum class Version : std::uint8_t { v4, v6 };
    Version version = Version::v4;
    std::uint8_t v4[4] = {};
    std::uint8_t v6[16] = {};
    std::uint64_t scope_id = 0;

    // The form inet_ntop gives: dotted decimal or compressed hexadecimal.
    std::string to_string() const;
};

struct Identifier_tcpip {
    std::uint16_t port = 0;
    Ip_address address;
};

class Identifier {
public:
    virtual ~Identifier() = default;
    // 1 for a POSIX identifier, 0 for a TCP/IP identifier.
    virtual int get_type() const = 0;
    virtual std::string to_string() const = 0;
};

template <typename Payload>
class IdentifierT final : public Identifier {
public:
    explicit IdentifierT(Payload payload) : m_payload(payload) {}

    // Gives the caller a copy of its own, whereas payload() returns a reference that is valid only
    // as long as this object.
    std::unique_ptr<Payload> get_payload() const { return std::make_unique<Payload>(m_payload); }
    const Payload& payload() const { return m_payload; }
    int get_type() const override;
    std::string to_string() const override;

private:
    Payload m_payload;
};

// These declarations must come before any use that would instantiate the members implicitly. The
// definitions are not inline, so they have to stay in a single source file.
template <>
int IdentifierT<Identifier_posix>::get_type() const;
template <>
int IdentifierT<Identifier_tcpip>::get_type() const;
template <>
std::string IdentifierT<Identifier_posix>::to_string() const;
template <>
std::string IdentifierT<Identifier_tcpip>::to_string() const;

} // namespace identifier

namespace service {

// The numbers go into the request text as they are, so renumbering changes what the server reads.
enum class Operation : std::uint32_t {
    provide_service = 0,
    use_service = 1,
    call_method = 2,
    subscribe_event = 3,
};

// Empty for a value outside the enumeration.
std::string operation_name(Operation operation);

struct Service_someip {
    Operation operation = Operation::provide_service;
    std::uint32_t resource_id = 0;
    std::uint16_t operation_id = 0;
};

struct Someip_payload {
    std::uint32_t resource_id = 0;
    std::uint16_t operation_id = 0;
};

class Service {
public:
    virtual ~Service() = default;
    virtual int get_type() const = 0;
    virtual Operation get_operation() const = 0;
    virtual std::string to_string(const std::string& separator) const = 0;
};

template <typename Payload>
class ServiceT final : public Service {
public:
    explicit ServiceT(Payload payload) : m_payload(payload) {}

    // Leaves out the operation, which callers take from get_operation().
    std::unique_ptr<Someip_payload> get_payload() const
    {
        return std::make_unique<Someip_payload>(Someip_payload{m_payload.resource_id, m_payload.operation_id});
    }
    int get_type() const override { return 0; }
    Operation get_operation() const override { return m_payload.operation; }
    std::string to_string(const std::string& separator) const override
    {
        // With "_" as separator, resource 4660, operation id 1 and call_method give
        // "service_someip_4660_1_call_method".
        return "service_someip" + separator + std::to_string(m_payload.resource_id) + separator +
               std::to_string(m_payload.operation_id) + separator + operation_name(m_payload.operation);
    }

private:
    Payload m_payload;
};

} // namespace service

} // namespace nx::iam
