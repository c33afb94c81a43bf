/*
 * Turns deserialized SD entries into registry calls. Each handler checks its entry, then either
 * logs an incident and drops it or wraps it in a temporary view and passes that to the registry in
 * the same statement. The views read straight from the deserializer's record, so nothing is copied
 * unless the registry stores an offer. Entries with invalid options are passed on too; the
 * registry learns of them through `options_valid`.
 */
#include "entry_adapters.h"

#include "incidents.h"

namespace oz::com::bridge::someip::sd::communication {

namespace {

using oz::com::service::net::Endpoint;

// Strips an option down to its endpoint; an absent option gives an empty result.
template <typename Value>
nx::com::optional<Endpoint> endpoint_of(const nx::com::optional<Value>& option)
{
    nx::com::optional<Endpoint> endpoint;
    if (option.has_value()) {
        endpoint = option.value().endpoint;
    }
    return endpoint;
}

class Find_view final : public Entry_view<Find_entry, serialization::Find_service_entry> {
public:
    using Entry_view::Entry_view;
    std::uint32_t minor_version() const override { return m_record->minor_version; }
};

// An offer over a record it may own: a view points at the deserializer's
// record, a stored copy at its own.
class Offer_view final : public Entry_view<Offer_entry, serialization::Offer_service_entry> {
public:
    Offer_view(const serialization::Offer_service_entry& record, const std::shared_ptr<protocol::Remote_client>& remote,
               bool multicast)
        : Entry_view(record, remote, multicast)
    {}
    // The base takes the address of the record on the heap before `owned` is moved into the
    // member. Moving the shared pointer leaves the record where it is, so `m_record` stays valid
    // as long as this view lives.
    Offer_view(std::shared_ptr<const serialization::Offer_service_entry> owned,
               const std::shared_ptr<protocol::Remote_client>& remote, bool multicast)
        : Entry_view(*owned, remote, multicast), m_owned(std::move(owned))
    {}

    std::uint32_t minor_version() const override { return m_record->minor_version; }
    bool is_stop() const override { return m_record->ttl == 0; }
    nx::com::optional<Endpoint> udp_endpoint() const override { return endpoint_of(m_record->udp_endpoint); }
    nx::com::optional<Endpoint> tcp_endpoint() const override { return endpoint_of(m_record->tcp_endpoint); }
    std::shared_ptr<Offer_entry> store() const override
    {
        // Copies the record even if this view already owns one, so every stored offer stands on
        // its own. Sender and channel go along with it.
        return std::make_shared<Offer_view>(std::make_shared<const serialization::Offer_service_entry>(*m_record),
                                            m_remote, m_multicast);
    }

private:
    std::shared_ptr<const serialization::Offer_service_entry> m_owned;
};

class Subscribe_view final : public Entry_view<Subscribe_entry, serialization::Subscribe_entry> {
public:
    using Entry_view::Entry_view;
    std::uint16_t eventgroup_id() const override { return m_record->eventgroup_id; }
    std::uint8_t counter() const override { return m_record->counter; }
    nx::com::optional<Endpoint> udp_endpoint() const override { return endpoint_of(m_record->udp_endpoint); }
    nx::com::optional<Endpoint> tcp_endpoint() const override { return endpoint_of(m_record->tcp_endpoint); }
};

class Subscribe_ack_view final : public Entry_view<Subscribe_ack_entry, serialization::Subscribe_ack_entry> {
public:
    using Entry_view::Entry_view;
    std::uint16_t eventgroup_id() const override { return m_record->eventgroup_id; }
    std::uint8_t counter() const override { return m_record->counter; }
    nx::com::optional<Endpoint> multicast_endpoint() const override
    {
        return endpoint_of(m_record->multicast_endpoint);
    }
};

} // namespace

bool Entry_handler_adapter::rejected(const oz::com::service::logging::Incident& incident)
{
    // Without a sender the incident is logged with an empty text.
    m_logger.log(incident, m_remote ? m_remote->endpoint().to_string() : std::string());
    return true;
}

void Entry_handler_adapter::on_find_service_entry(const serialization::Find_service_entry& entry)
{
    // Finds go through unchecked, so ANY ids and versions reach the registry.
    m_registry.on_find(Find_view(entry, m_remote, m_multicast));
}

void Entry_handler_adapter::on_offer_service_entry(const serialization::Offer_service_entry& entry)
{
    // Only the first failing check is logged: instance 0xFFFF with major 0xFF gives just
    // `offer_any_instance`. Stop offers (TTL 0) pass through the same checks.
    if (entry.instance_id == 0xFFFF) {
        rejected(incidents::offer_any_instance);
    } else if (entry.major_version == 0xFF) {
        rejected(incidents::offer_any_major);
    } else if (entry.minor_version == 0xFFFFFFFF) {
        rejected(incidents::offer_any_minor);
    } else {
        m_registry.on_offer(Offer_view(entry, m_remote, m_multicast));
    }
}

void Entry_handler_adapter::on_subscribe_entry(const serialization::Subscribe_entry& entry)
{
    // The channel is tested before the ids, so a multicast subscribe for instance 0xFFFF is logged
    // as `subscribe_via_multicast`.
    if (m_multicast) {
        rejected(incidents::subscribe_via_multicast);
    } else if (entry.instance_id == 0xFFFF) {
        rejected(incidents::subscribe_any_instance);
    } else if (entry.major_version == 0xFF) {
        rejected(incidents::subscribe_any_major);
    } else {
        m_registry.on_subscribe(Subscribe_view(entry, m_remote, m_multicast));
    }
}

void Entry_handler_adapter::on_subscribe_ack_entry(const serialization::Subscribe_ack_entry& entry)
{
    // The channel is the only check here; ids and versions are left to the registry.
    if (m_multicast) {
        rejected(incidents::subscribe_ack_via_multicast);
    } else {
        m_registry.on_subscribe_ack(Subscribe_ack_view(entry, m_remote, m_multicast));
    }
}

} // namespace oz::com::bridge::someip::sd::communication
