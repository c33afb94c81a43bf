#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "oz/com/bridge/someip/sd/serialization/component.h"

namespace oz::com::bridge::someip::sd::serialization {

// Builds one message at a time. The open message holds the head and the
// entries; its options are listed apart, in order of first use, and written
// behind the entries when the message is flushed.
class Serializer_impl final : public Serializer {
public:
    Serializer_impl(std::shared_ptr<oz::com::Payload_buffer_manager> buffers, Message_callback callback,
                    std::size_t max_message_size);

    void add_entry(const Find_service_entry& entry) override;
    void add_entry(const Offer_service_entry& entry) override;
    void add_entry(const Subscribe_entry& entry) override;
    void add_entry(const Subscribe_ack_entry& entry) override;
    void flush() override;

private:
    // Flushes when an entry of `entry_size` bytes (with its options) would
    // not fit, then makes sure a message is open.
    void prepare(std::size_t entry_size);
    Index_values register_options(const std::vector<Any_option>& options);
    void write_common(std::uint8_t type, const Index_values& runs, std::uint16_t service_id, std::uint16_t instance_id,
                      std::uint8_t major_version, std::uint32_t ttl);
    void write_eventgroup_tail(bool initial_data_requested, std::uint8_t counter, std::uint16_t eventgroup_id);

    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
    Message_callback m_callback;
    std::size_t m_max_message_size;
    std::shared_ptr<std::vector<std::uint8_t>> m_message;
    std::vector<Any_option> m_options;
    std::size_t m_options_size{0};
};

} // namespace oz::com::bridge::someip::sd::serialization
