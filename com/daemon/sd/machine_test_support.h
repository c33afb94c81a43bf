#pragma once

// What the SD state machine tests drive them with: a stand-in for SD
// communication that records every message with the virtual time it leaves
// at, remote nodes that can reboot, and received entries delivered through
// SD communication's own entry checks and views.

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "oz/com/bridge/someip/sd/communication/communication.h"
#include "oz/com/bridge/someip/sd/registry.h"
#include "oz/com/service/testing/incident_log.h"
#include "virtual_clock.h"

namespace oz::com::bridge::someip::sd::test {

class Fake_remote final : public protocol::Remote_client {
public:
    explicit Fake_remote(const std::string& address, std::uint16_t port = 30490);
    const oz::com::service::net::Endpoint& endpoint() const override { return m_endpoint; }
    oz::com::Identity remote_identity() const override { return {}; }

private:
    oz::com::service::net::Endpoint m_endpoint;
};

std::string describe(const serialization::Find_service_entry& entry);
std::string describe(const serialization::Offer_service_entry& entry);
std::string describe(const serialization::Subscribe_entry& entry);
std::string describe(const serialization::Subscribe_ack_entry& entry);

// One sent message: when, to whom ("multicast" or the node's endpoint) and
// its entries, described.
struct Sent {
    long long at_ms;
    std::string to;
    std::vector<std::string> entries;
    friend bool operator==(const Sent&, const Sent&) = default;
};
std::ostream& operator<<(std::ostream& out, const Sent& sent);

class Recording_communication final : public communication::Communication {
public:
    explicit Recording_communication(const Virtual_clock& clock) : m_clock(clock) {}

    void unicast_offer(const std::shared_ptr<protocol::Remote_client>& remote,
                       const serialization::Offer_service_entry& entry) override;
    void unicast_subscribe(const std::shared_ptr<protocol::Remote_client>& remote,
                           const serialization::Subscribe_entry& entry) override;
    void unicast_subscribe_ack(const std::shared_ptr<protocol::Remote_client>& remote,
                               const serialization::Subscribe_ack_entry& entry) override;
    void send_unicast(const std::shared_ptr<protocol::Remote_client>& remote) override;
    void multicast_find(const serialization::Find_service_entry& entry) override;
    void multicast_offer(const serialization::Offer_service_entry& entry) override;
    void send_multicast() override;
    std::uint32_t random_delay(std::uint32_t minimum, std::uint32_t maximum) override;
    std::unique_ptr<Reboot_handler_registration>
    register_reboot_handler(const std::shared_ptr<protocol::Remote_client>& remote,
                            std::function<void()> handler) override;

    // Calls the node's handlers as SD communication does on a reboot.
    void reboot(const std::shared_ptr<protocol::Remote_client>& remote);
    std::size_t handler_count(const std::shared_ptr<protocol::Remote_client>& remote) const;

    // Everything sent so far; `take` also forgets it.
    const std::vector<Sent>& sent() const { return m_sent; }
    std::vector<Sent> take();
    // Entries queued and not yet sent, per destination.
    std::vector<std::string> queued(const std::shared_ptr<protocol::Remote_client>& remote) const;

    // Chooses the delays; the daemon's choice, the minimum, by default.
    std::function<std::uint32_t(std::uint32_t, std::uint32_t)> chooser = [](std::uint32_t minimum, std::uint32_t) {
        return minimum;
    };

    struct Handler {
        std::function<void()> function;
        bool registered{true};
    };
    using Handlers = std::list<std::shared_ptr<Handler>>;

private:
    void queue(const protocol::Remote_client* remote, std::string entry);

    const Virtual_clock& m_clock;
    std::vector<std::string> m_multicast;
    std::map<const protocol::Remote_client*, std::vector<std::string>> m_unicast;
    std::map<const protocol::Remote_client*, Handlers> m_handlers;
    std::vector<Sent> m_sent;
};

// Delivers received entries the way SD communication does: through its
// entry checks to the registry's functions, then the answer to the sender.
class Delivery final : public Registry {
public:
    Delivery(Recording_communication& communication, oz::com::service::logging::Logger& logger)
        : m_communication(communication), m_logger(logger)
    {}

    std::function<void(const Find_entry&)> find;
    std::function<void(const Offer_entry&)> offer;
    std::function<void(const Subscribe_entry&)> subscribe;
    std::function<void(const Subscribe_ack_entry&)> subscribe_ack;

    template <typename Record>
    void receive(const Record& record, const std::shared_ptr<protocol::Remote_client>& sender, bool multicast);

    void on_find(const Find_entry& entry) override { find(entry); }
    void on_offer(const Offer_entry& entry) override { offer(entry); }
    void on_subscribe(const Subscribe_entry& entry) override { subscribe(entry); }
    void on_subscribe_ack(const Subscribe_ack_entry& entry) override { subscribe_ack(entry); }

private:
    Recording_communication& m_communication;
    oz::com::service::logging::Logger& m_logger;
};

} // namespace oz::com::bridge::someip::sd::test
