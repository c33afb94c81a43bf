#include "machine_test_support.h"

#include <cstdio>
#include <ostream>

#include "communication/entry_adapters.h"

namespace oz::com::bridge::someip::sd::test {

using oz::com::service::net::Endpoint;

Fake_remote::Fake_remote(const std::string& address, std::uint16_t port)
    : m_endpoint(Endpoint::protocol_udp, address, port, 0)
{}

namespace {

std::string ids(std::uint16_t service, std::uint16_t instance, std::uint8_t major)
{
    char text[48];
    std::snprintf(text, sizeof text, "%04x.%04x v%u", service, instance, major);
    return text;
}

template <typename Option>
std::string endpoint(const char* name, const nx::com::optional<Option>& option)
{
    return option.has_value() ? std::string(" ") + name + "=" + option.value().endpoint.to_string() : "";
}

} // namespace

std::string describe(const serialization::Find_service_entry& entry)
{
    return "find " + ids(entry.service_id, entry.instance_id, entry.major_version) + "." +
        std::to_string(entry.minor_version) + " ttl " + std::to_string(entry.ttl);
}

std::string describe(const serialization::Offer_service_entry& entry)
{
    return "offer " + ids(entry.service_id, entry.instance_id, entry.major_version) + "." +
        std::to_string(entry.minor_version) + " ttl " + std::to_string(entry.ttl) +
        endpoint("udp", entry.udp_endpoint) + endpoint("tcp", entry.tcp_endpoint);
}

std::string describe(const serialization::Subscribe_entry& entry)
{
    return "subscribe " + ids(entry.service_id, entry.instance_id, entry.major_version) + " eg " +
        std::to_string(entry.eventgroup_id) + " ttl " + std::to_string(entry.ttl) +
        endpoint("udp", entry.udp_endpoint) + endpoint("tcp", entry.tcp_endpoint);
}

std::string describe(const serialization::Subscribe_ack_entry& entry)
{
    return "ack " + ids(entry.service_id, entry.instance_id, entry.major_version) + " eg " +
        std::to_string(entry.eventgroup_id) + " ttl " + std::to_string(entry.ttl) +
        endpoint("mc", entry.multicast_endpoint);
}

std::ostream& operator<<(std::ostream& out, const Sent& sent)
{
    out << "{" << sent.at_ms << " ms to " << sent.to << ":";
    for (const auto& entry : sent.entries) {
        out << " [" << entry << "]";
    }
    return out << "}";
}

void Recording_communication::queue(const protocol::Remote_client* remote, std::string entry)
{
    m_unicast[remote].push_back(std::move(entry));
}

void Recording_communication::unicast_offer(const std::shared_ptr<protocol::Remote_client>& remote,
                                            const serialization::Offer_service_entry& entry)
{
    queue(remote.get(), describe(entry));
}

void Recording_communication::unicast_subscribe(const std::shared_ptr<protocol::Remote_client>& remote,
                                                const serialization::Subscribe_entry& entry)
{
    queue(remote.get(), describe(entry));
}

void Recording_communication::unicast_subscribe_ack(const std::shared_ptr<protocol::Remote_client>& remote,
                                                    const serialization::Subscribe_ack_entry& entry)
{
    queue(remote.get(), describe(entry));
}

void Recording_communication::send_unicast(const std::shared_ptr<protocol::Remote_client>& remote)
{
    auto& entries = m_unicast[remote.get()];
    if (!entries.empty()) {
        m_sent.push_back({m_clock.now().count(), remote->endpoint().to_string(), std::move(entries)});
        entries.clear();
    }
}

void Recording_communication::multicast_find(const serialization::Find_service_entry& entry)
{
    m_multicast.push_back(describe(entry));
}

void Recording_communication::multicast_offer(const serialization::Offer_service_entry& entry)
{
    m_multicast.push_back(describe(entry));
}

void Recording_communication::send_multicast()
{
    if (!m_multicast.empty()) {
        m_sent.push_back({m_clock.now().count(), "multicast", std::move(m_multicast)});
        m_multicast.clear();
    }
}

std::uint32_t Recording_communication::random_delay(std::uint32_t minimum, std::uint32_t maximum)
{
    return chooser(minimum, maximum);
}

namespace {

class Registration final : public communication::Communication::Reboot_handler_registration {
public:
    Registration(Recording_communication::Handlers& handlers, Recording_communication::Handlers::iterator position)
        : m_handlers(handlers), m_position(position)
    {}
    ~Registration() override
    {
        (*m_position)->registered = false;
        m_handlers.erase(m_position);
    }

private:
    Recording_communication::Handlers& m_handlers;
    Recording_communication::Handlers::iterator m_position;
};

} // namespace

std::unique_ptr<communication::Communication::Reboot_handler_registration>
Recording_communication::register_reboot_handler(const std::shared_ptr<protocol::Remote_client>& remote,
                                                 std::function<void()> handler)
{
    auto& handlers = m_handlers[remote.get()];
    handlers.push_front(std::make_shared<Handler>(Handler{std::move(handler)}));
    return std::make_unique<Registration>(handlers, handlers.begin());
}

void Recording_communication::reboot(const std::shared_ptr<protocol::Remote_client>& remote)
{
    const auto handlers = m_handlers[remote.get()];
    for (const auto& handler : handlers) {
        if (handler->registered) {
            handler->function();
        }
    }
}

std::size_t Recording_communication::handler_count(const std::shared_ptr<protocol::Remote_client>& remote) const
{
    const auto found = m_handlers.find(remote.get());
    return found == m_handlers.end() ? 0 : found->second.size();
}

std::vector<Sent> Recording_communication::take() { return std::exchange(m_sent, {}); }

std::vector<std::string> Recording_communication::queued(const std::shared_ptr<protocol::Remote_client>& remote) const
{
    const auto found = m_unicast.find(remote.get());
    return found == m_unicast.end() ? std::vector<std::string>{} : found->second;
}

template <typename Record>
void Delivery::receive(const Record& record, const std::shared_ptr<protocol::Remote_client>& sender, bool multicast)
{
    communication::Entry_handler_adapter adapter(m_logger, *this, sender, multicast);
    if constexpr (std::is_same_v<Record, serialization::Find_service_entry>) {
        adapter.on_find_service_entry(record);
    } else if constexpr (std::is_same_v<Record, serialization::Offer_service_entry>) {
        adapter.on_offer_service_entry(record);
    } else if constexpr (std::is_same_v<Record, serialization::Subscribe_entry>) {
        adapter.on_subscribe_entry(record);
    } else {
        adapter.on_subscribe_ack_entry(record);
    }
    m_communication.send_unicast(sender);
}

template void Delivery::receive(const serialization::Find_service_entry&,
                                const std::shared_ptr<protocol::Remote_client>&, bool);
template void Delivery::receive(const serialization::Offer_service_entry&,
                                const std::shared_ptr<protocol::Remote_client>&, bool);
template void Delivery::receive(const serialization::Subscribe_entry&, const std::shared_ptr<protocol::Remote_client>&,
                                bool);
template void Delivery::receive(const serialization::Subscribe_ack_entry&,
                                const std::shared_ptr<protocol::Remote_client>&, bool);

} // namespace oz::com::bridge::someip::sd::test
