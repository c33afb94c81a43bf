/*
 * Connects the deserializer's entry callbacks to the registry's entry interfaces. The adapter is
 * built with the sender and channel that apply to all entries it handles, and gives both to every
 * view it makes. The view template answers the getters common to all entry kinds; the concrete
 * views add the rest.
 */
#pragma once

// Views of received entry records as the registry sees them, and the
// deserializer's handler that checks each entry and passes it on. Views live
// only during the registry call; `Offer_entry::store` makes a copy that
// stays.

#include <memory>

#include "oz/com/bridge/someip/sd/registry.h"
#include "oz/com/bridge/someip/sd/serialization/entries.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::someip::sd::communication {

// `Interface` is the registry's entry type and `Record` the deserializer's struct behind it. The
// view implements only the shared getters, so it stays abstract until a subclass adds those of its
// kind.
template <typename Interface, typename Record>
class Entry_view : public Interface {
public:
    Entry_view(const Record& record, const std::shared_ptr<protocol::Remote_client>& remote, bool multicast)
        : m_record(&record), m_remote(remote), m_multicast(multicast)
    {}

    bool options_valid() const override { return m_record->options_valid; }
    bool is_multicast() const override { return m_multicast; }
    std::uint16_t service_id() const override { return m_record->service_id; }
    std::uint16_t instance_id() const override { return m_record->instance_id; }
    std::uint8_t major_version() const override { return m_record->major_version; }
    std::uint32_t ttl() const override { return m_record->ttl; }
    const std::shared_ptr<protocol::Remote_client>& remote() const override { return m_remote; }

protected:
    // Not owned: the record must outlive the view, unless a subclass keeps it alive. The sender
    // below is held by shared ownership instead.
    const Record* m_record;
    std::shared_ptr<protocol::Remote_client> m_remote;
    bool m_multicast;
};

// Logger and registry are held by reference and must outlive the adapter.
class Entry_handler_adapter final : public serialization::Entry_handler {
public:
    Entry_handler_adapter(oz::com::service::logging::Logger& logger, Registry& registry,
                          std::shared_ptr<protocol::Remote_client> remote, bool multicast)
        : m_logger(logger), m_registry(registry), m_remote(std::move(remote)), m_multicast(multicast)
    {}

    void on_find_service_entry(const serialization::Find_service_entry& entry) override;
    void on_offer_service_entry(const serialization::Offer_service_entry& entry) override;
    void on_subscribe_entry(const serialization::Subscribe_entry& entry) override;
    void on_subscribe_ack_entry(const serialization::Subscribe_ack_entry& entry) override;

private:
    bool rejected(const oz::com::service::logging::Incident& incident);

    oz::com::service::logging::Logger& m_logger;
    Registry& m_registry;
    // May be null; logging a rejected entry allows for that.
    std::shared_ptr<protocol::Remote_client> m_remote;
    bool m_multicast;
};

} // namespace oz::com::bridge::someip::sd::communication
