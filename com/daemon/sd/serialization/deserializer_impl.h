#pragma once

#include <memory>

#include "oz/com/bridge/someip/sd/serialization/component.h"

namespace oz::com::bridge::someip::sd::serialization {

// Checks both array lengths first, parses every option, and only then reads
// the entries, resolving their option runs against the parsed list. Keeps
// nothing between payloads.
class Deserializer_impl final : public Deserializer {
public:
    explicit Deserializer_impl(std::shared_ptr<oz::com::service::logging::Logger> logger);

    void deserialize(const nx::com::runtime::Serialized_payload& payload, Entry_handler& handler) override;

private:
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
};

} // namespace oz::com::bridge::someip::sd::serialization
