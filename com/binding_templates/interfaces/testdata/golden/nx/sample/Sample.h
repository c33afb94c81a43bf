// Generated from the interface description; do not edit.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ara/com/internal/proxy.h"
#include "ara/com/internal/skeleton.h"
#include "oz/com/cpp_binding/application_error_exception.h"
#include "oz/com/someip/serialization/serialization_properties.h"
#include "nx/sample/types.h"
#include "nx/sample/limits.h"

namespace nx::sample {

class Sample {
public:
    static constexpr const char* service_id = "nx::sample::Sample";
    static constexpr std::uint32_t description = 0x50002;
    static constexpr std::uint8_t struct4bytes = 1;
    static constexpr std::uint8_t utf8simple = 1;
    static constexpr ::oz::com::someip::serialization::Serialization_properties serialization_properties{};

    class Refused final : public ::oz::com::cpp_binding::Application_error_exception {
    public:
        static constexpr std::uint8_t code = 3;
        Refused(std::uint8_t reason_value, std::string detail_value) : reason(reason_value), detail(detail_value) {}
        explicit Refused(const std::vector<std::uint8_t>& payload)
        { ::oz::com::cpp_binding::read_error_values(payload, reason, detail); }
        const char* what() const noexcept override { return "Sample::Refused::3"; }
        std::uint8_t error_code() const noexcept override { return code; }
        void serialize(std::vector<std::uint8_t>& payload) const override
        { ::oz::com::cpp_binding::write_error_values(payload, reason, detail); }
        std::uint8_t reason{};
        std::string detail{};
    };

    class add {
    public:
        static constexpr std::uint16_t id = 0;
        struct Output {
            std::uint32_t sum{};
            template <typename Self>
            static auto someip_members(Self& self) { return std::tie(self.sum); }
        };
        using Signature = Output(const std::uint32_t&, const std::uint32_t&, const std::map<std::string, std::string>&);
        static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t code,
                                                                 const std::vector<std::uint8_t>& payload)
        { return ::oz::com::cpp_binding::make_application_error<Refused>(code, payload); }
    };

    class reset {
    public:
        static constexpr std::uint16_t id = 1;
        using Signature = void();
        static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t code,
                                                                 const std::vector<std::uint8_t>& payload)
        { (void)code; (void)payload; return {}; }
    };

    class level {
    public:
        using FieldType = std::uint16_t;
        static constexpr bool settable = true;
        static constexpr bool notified = true;
        static constexpr std::uint16_t get_id = 2;
        static constexpr std::uint16_t set_id = 0x3;
        static constexpr std::uint16_t notify_id = 0x0;
        struct Get {
            static constexpr std::uint16_t id = get_id;
            static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t code,
                                                                     const std::vector<std::uint8_t>& payload)
            { (void)code; (void)payload; return {}; }
        };
        struct Set {
            static constexpr std::uint16_t id = set_id;
            static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t code,
                                                                     const std::vector<std::uint8_t>& payload)
            { (void)code; (void)payload; return {}; }
        };
        struct Notify {
            static constexpr std::uint16_t id = notify_id;
            using SampleType = FieldType;
        };
    };

    class mode {
    public:
        using FieldType = nx::sample::Mode;
        static constexpr bool settable = false;
        static constexpr bool notified = false;
        static constexpr std::uint16_t get_id = 4;
        static constexpr std::uint16_t set_id = 0xFFFF;
        static constexpr std::uint16_t notify_id = 0xFFFF;
        struct Get {
            static constexpr std::uint16_t id = get_id;
            static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t code,
                                                                     const std::vector<std::uint8_t>& payload)
            { (void)code; (void)payload; return {}; }
        };
        struct Notify {
            static constexpr std::uint16_t id = notify_id;
            using SampleType = FieldType;
        };
    };

    class tick {
    public:
        static constexpr std::uint16_t id = 1;
        using SampleType = nx::sample::Tick;
    };
};

namespace skeleton {

class SampleSkeleton : public ::ara::com::internal::skeleton::Skeleton<Sample> {
public:
    SampleSkeleton(::nx::com::runtime::Instance_id instance, ::oz::com::cpp_binding::Method_call_processing_mode mode)
        : Skeleton(std::move(instance), mode),
          level(impl()),
          mode(impl()),
          tick(impl()),
          add_method(impl(), [this](const std::uint32_t& a, const std::uint32_t& b, const std::map<std::string, std::string>& meta) { return this->add(a, b, meta); }),
          reset_method(impl(), [this]() { return this->reset(); })
    {
    }
    // No call reaches the methods once the members are going, also when the
    // owner did not withdraw the offer first.
    ~SampleSkeleton() override { impl().stop_dispatch(); }

    virtual ::nx::com::Future<Sample::add::Output> add(const std::uint32_t& a, const std::uint32_t& b, const std::map<std::string, std::string>& meta) = 0;
    virtual ::nx::com::Future<void> reset() = 0;

    ::ara::com::internal::skeleton::Field<Sample::level> level;
    ::ara::com::internal::skeleton::Field<Sample::mode> mode;
    ::ara::com::internal::skeleton::Event<Sample::tick> tick;
    ::ara::com::internal::skeleton::Method<Sample::add, Sample::add::Signature> add_method;
    ::ara::com::internal::skeleton::Method<Sample::reset, Sample::reset::Signature> reset_method;
};

} // namespace skeleton

namespace proxy {

class SampleProxy : public ::ara::com::internal::proxy::Proxy<Sample> {
public:
    explicit SampleProxy(const Handle_type& handle)
        : Proxy(handle),
          level(port()),
          mode(port()),
          tick(port()),
          add(port()),
          reset(port())
    {
    }

    ::ara::com::internal::proxy::Field<Sample::level> level;
    ::ara::com::internal::proxy::Field<Sample::mode> mode;
    ::ara::com::internal::proxy::Event<Sample::tick> tick;
    ::ara::com::internal::proxy::Method<Sample::add, Sample::add::Signature> add;
    ::ara::com::internal::proxy::Method<Sample::reset, Sample::reset::Signature> reset;
};

} // namespace proxy

} // namespace nx::sample
