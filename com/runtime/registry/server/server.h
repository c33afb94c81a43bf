#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "oz/com/registry/registry.h"
#include "oz/com/service/logging/fwd.h"
#include "port.h"

namespace oz::com::registry {

// The daemon's registry tables and the rules that decide which process is
// told what. It reaches processes only through their ports, which it does not
// own: every port withdraws its registrations, requests and subscriptions
// before it goes away.
//
// Takes no lock: every call must come from the daemon's one registry thread.
// Calls into ports and subscription callbacks run synchronously inside the
// operation that causes them.
class Server {
public:
    using Find_notification_callback = Registry::Find_notification_callback;
    using Registered_visitor = std::function<void(Port&, const Service&)>;
    using Requester_visitor = std::function<void(Port&)>;

    struct Service_key_hasher {
        std::size_t operator()(const Service& service) const noexcept;
    };
    struct Service_id_key_hasher {
        std::size_t operator()(const nx::com::runtime::Service_id& service_id) const noexcept;
    };

    struct Find_notification {
        Port* port;
        Find_notification_callback callback;
    };

    explicit Server(std::shared_ptr<oz::com::service::logging::Logger> logger);

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The next id, wrapping from 65535 to 0.
    std::uint16_t get_service_registration_id();
    // Logs the refusal when the pair is taken, unless `tell` is false. A
    // holder whose process has gone gives way first (Port::end_if_gone).
    bool service_already_registered(const Service& service, bool tell = true);
    // Registers without a duplicate check and tells the waiting requesters.
    std::uint16_t register_service(const Service& service, Port& port);
    // Empty when the pair is already registered; no id is used up then.
    // `tell` as for service_already_registered.
    std::optional<std::uint16_t> register_remote_service(const Service& service, Port& port, bool tell = true);
    // `service` carries the id the server assigned.
    void unregister_service(const Service& service);

    // A find: reports the providers known now, tells the find-notification
    // subscribers where due, and keeps the request for later registrations.
    // A port's repeat of a find it made is the first: it changes nothing
    // and tells nobody again.
    void request_service_proxy(Port& port, const Service& service);
    // A repeated request of a port replaces its earlier one.
    void store_request_service_proxy(Port& port, const Service& service);
    bool holds_request_service_proxy(const Port& port, const Service& service) const;
    // A port's second subscription is its first: the callback it holds
    // stays, and each find calls it once.
    void subscribe_find_notification(Port& port, Find_notification_callback callback);

    void notify_subscribe_find_notification(const Service& service) const;
    void notify_request_service_proxy(const oz::com::service::net::Endpoint& provider, const Service& service) const;
    void visit_registered_service_candidates(const Service& service, const Registered_visitor& visitor);
    void visit_request_service_proxy_candidates(const Service& service, const Requester_visitor& visitor) const;

    void remove_request_service_proxy_request(const Port& port);
    void remove_find_notification_request(const Port& port);

    // True while what the port holds connects its process to another: a
    // find of it that another process's registration answers, or a
    // registration of it that another process was told of (for as long as
    // the registration lasts). Such a process is not closed to make room.
    bool linked(const Port& port) const;

private:
    // Instance, provider, id, and whether another process was told of it.
    using Registration = std::tuple<nx::com::runtime::Instance_id, Port*, std::uint16_t, bool>;

    // The port holding the pair; null when it is free.
    Port* registration_holder(const Service& service) const;

    struct Links {
        std::size_t answered_finds{0};
        std::size_t told_registrations{0};
    };

    // The requesters of another process of a registration of `provider`:
    // each finds one more (`more`) or one fewer of its finds answered. How
    // many they are.
    std::size_t link_requesters(const Port& provider, const Service& service, bool more);
    void count_answered(const Port& port, bool more);
    void count_told(const Port& port, bool more);
    void count(const Port& port, std::size_t Links::*links_of, bool more);

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::uint16_t m_next_registration_id{0};
    std::unordered_map<nx::com::runtime::Service_id, std::vector<Registration>, Service_id_key_hasher> m_registrations;
    std::unordered_map<Service, std::vector<Port*>, Service_key_hasher> m_proxy_requests;
    std::vector<Find_notification> m_find_notifications;
    // Only ports with a link have an entry.
    std::unordered_map<const Port*, Links> m_links;
};

} // namespace oz::com::registry
