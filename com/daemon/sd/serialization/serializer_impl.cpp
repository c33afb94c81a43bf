/*
 * Packs SD entries into size-limited payloads. Each add_entry first calls prepare, which may flush
 * the open message and then makes sure one is open, next registers the options of the entry and
 * last appends its bytes. Options are only collected at that stage; flush writes them behind the
 * entries, fills in both lengths and hands the payload to the callback. The callback can therefore
 * run inside add_entry as well as inside flush. Option indexes hold for one message only, so
 * registration must come after prepare.
 */
#include "serializer_impl.h"

#include "oz/com/payload_buffer_manager.h"
#include "wire.h"

namespace oz::com::bridge::someip::sd::serialization {

namespace {

// Room for the head, enough for a few entries; options are reserved for
// once, when the message is flushed.
constexpr std::size_t initial_capacity = 64;

template <typename Value>
std::size_t option_size(const nx::com::optional<Value>& option)
{
    // Builds a temporary Option so that the size comes from the same code that later fills the
    // options length.
    return option.has_value() ? Option<Value>(option.value()).size() : 0;
}

// The UDP endpoint first, then the TCP one, each when it is engaged with an
// address that can be written. An option that writes no bytes is left out:
// listed, it would shift the index of every option after it.
template <typename Entry>
std::vector<Any_option> endpoint_options(const Entry& entry)
{
    std::vector<Any_option> options;
    if (option_size(entry.udp_endpoint) > 0) {
        options.push_back(make_option(entry.udp_endpoint.value()));
    }
    if (option_size(entry.tcp_endpoint) > 0) {
        options.push_back(make_option(entry.tcp_endpoint.value()));
    }
    return options;
}

} // namespace

Serializer_impl::Serializer_impl(std::shared_ptr<oz::com::Payload_buffer_manager> buffers, Message_callback callback,
                                 std::size_t max_message_size)
    : m_buffers(std::move(buffers)), m_callback(std::move(callback)), m_max_message_size(max_message_size)
{}

void Serializer_impl::prepare(std::size_t entry_size)
{
    // Options the entry may share are counted too: the estimate is never too
    // small. The 4 bytes are the options length.
    if (m_message && m_message->size() + entry_size + m_options_size + 4 > m_max_message_size) {
        flush();
    }
    if (!m_message) {
        m_message = m_buffers->get_payload_buffer(initial_capacity);
        m_message->reserve(initial_capacity);
        // Replaces whatever the buffer held. The zeros stand for the flags and for the entries
        // length that flush fills in.
        m_message->assign(wire::payload_head_size, 0x00);
    }
}

// Puts each option in a run of its own, so the two need not be neighbours: a shared endpoint at
// index 0 can go with a new one at index 5. Options after the second are not looked at, and a run
// without an option keeps index and count 0.
Index_values Serializer_impl::register_options(const std::vector<Any_option>& options)
{
    Index_values runs;
    const auto index_of = [this](const Any_option& option) {
        for (std::size_t at = 0; at < m_options.size(); ++at) {
            // Compares by value, since every entry brings newly made option objects. Only an
            // option not yet listed adds to m_options_size.
            if (m_options[at]->equals(*option)) {
                return static_cast<std::uint8_t>(at);
            }
        }
        m_options.push_back(option);
        m_options_size += option->size();
        return static_cast<std::uint8_t>(m_options.size() - 1);
    };
    if (!options.empty()) {
        runs.first_index = index_of(options[0]);
        runs.first_count = 1;
    }
    if (options.size() > 1) {
        runs.second_index = index_of(options[1]);
        runs.second_count = 1;
    }
    return runs;
}

// Writes the first 12 bytes of an entry; the caller must add the last 4, either a minor version or
// an eventgroup tail.
void Serializer_impl::write_common(std::uint8_t type, const Index_values& runs, std::uint16_t service_id,
                                   std::uint16_t instance_id, std::uint8_t major_version, std::uint32_t ttl)
{
    auto& out = *m_message;
    wire::put_u8(out, type);
    wire::put_u8(out, runs.first_index);
    wire::put_u8(out, runs.second_index);
    // The first count goes in the high four bits: two options give 0x11, a single one 0x10.
    wire::put_u8(out, static_cast<std::uint8_t>((runs.first_count << 4U) | (runs.second_count & 0x0FU)));
    wire::put_u16(out, service_id);
    wire::put_u16(out, instance_id);
    wire::put_u8(out, major_version);
    wire::put_u24(out, ttl);
}

void Serializer_impl::write_eventgroup_tail(bool initial_data_requested, std::uint8_t counter,
                                            std::uint16_t eventgroup_id)
{
    auto& out = *m_message;
    wire::put_u8(out, 0x00);
    // A counter of 3 with initial data requested gives 0x83.
    wire::put_u8(out, static_cast<std::uint8_t>((counter & 0x0FU) | (initial_data_requested ? 0x80U : 0x00U)));
    wire::put_u16(out, eventgroup_id);
}

void Serializer_impl::add_entry(const Find_service_entry& entry)
{
    prepare(wire::entry_size);
    // A find entry refers to no options, so its indexes and counts are all 0.
    write_common(wire::entry_type::find_service, {}, entry.service_id, entry.instance_id, entry.major_version,
                 entry.ttl);
    wire::put_u32(*m_message, entry.minor_version);
}

void Serializer_impl::add_entry(const Offer_service_entry& entry)
{
    prepare(wire::entry_size + option_size(entry.udp_endpoint) + option_size(entry.tcp_endpoint));
    const auto options = endpoint_options(entry);
    if (options.empty()) {
        return;
    }
    const Index_values runs = register_options(options);
    write_common(wire::entry_type::offer_service, runs, entry.service_id, entry.instance_id, entry.major_version,
                 entry.ttl);
    wire::put_u32(*m_message, entry.minor_version);
}

void Serializer_impl::add_entry(const Subscribe_entry& entry)
{
    prepare(wire::entry_size + option_size(entry.udp_endpoint) + option_size(entry.tcp_endpoint));
    const auto options = endpoint_options(entry);
    if (options.empty()) {
        return;
    }
    const Index_values runs = register_options(options);
    write_common(wire::entry_type::subscribe, runs, entry.service_id, entry.instance_id, entry.major_version,
                 entry.ttl);
    write_eventgroup_tail(entry.initial_data_requested, entry.counter, entry.eventgroup_id);
}

void Serializer_impl::add_entry(const Subscribe_ack_entry& entry)
{
    prepare(wire::entry_size + option_size(entry.multicast_endpoint));
    std::vector<Any_option> options;
    // Unlike an offer or a subscribe, an acknowledgement without an option is still written, with
    // both counts 0.
    if (entry.multicast_endpoint.has_value()) {
        if (entry.multicast_endpoint.value().endpoint.protocol() != oz::com::service::net::Endpoint::protocol_udp) {
            return;
        }
        options.push_back(make_option(entry.multicast_endpoint.value()));
    }
    const Index_values runs = register_options(options);
    write_common(wire::entry_type::subscribe_ack, runs, entry.service_id, entry.instance_id, entry.major_version,
                 entry.ttl);
    write_eventgroup_tail(entry.initial_data_requested, entry.counter, entry.eventgroup_id);
}

void Serializer_impl::flush()
{
    if (!m_message) {
        return;
    }
    auto& out = *m_message;
    // Must be set before anything follows the entries, as the length is taken from the current
    // size: five entries give 80.
    wire::set_u32(out, 4, static_cast<std::uint32_t>(out.size() - wire::payload_head_size));
    out.reserve(out.size() + 4 + m_options_size);
    // Announces the sum kept by register_options, so each option has to write exactly the bytes
    // its size() reported.
    wire::put_u32(out, static_cast<std::uint32_t>(m_options_size));
    for (const auto& option : m_options) {
        option->serialize(out);
    }
    m_options.clear();
    m_options_size = 0;
    m_callback(std::move(m_message));
    // The callback receives a reference and may not move from it. The reset closes the message
    // either way; otherwise the next entry would be appended to a payload already handed out.
    m_message.reset();
}

} // namespace oz::com::bridge::someip::sd::serialization
