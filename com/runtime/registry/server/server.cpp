#include "server.h"

#include <algorithm>
#include <string>
#include <utility>

#include "daemon_incidents.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::registry {

namespace {

const nx::com::runtime::Instance_id any_instance{"*"};

} // namespace

std::size_t Server::Service_key_hasher::operator()(const Service& service) const noexcept
{
    const std::hash<std::string> hash;
    return hash(service.service_id.to_string()) ^ (hash(service.instance_id.to_string()) << 1);
}

std::size_t Server::Service_id_key_hasher::operator()(const nx::com::runtime::Service_id& service_id) const noexcept
{
    return std::hash<std::string>{}(service_id.to_string());
}

Server::Server(std::shared_ptr<oz::com::service::logging::Logger> logger) : m_logger(std::move(logger)) {}

std::uint16_t Server::get_service_registration_id()
{
    // Unsigned arithmetic wraps from 65535 to 0 by itself.
    return m_next_registration_id++;
}

Port* Server::registration_holder(const Service& service) const
{
    const auto found = m_registrations.find(service.service_id);
    if (found == m_registrations.end()) {
        return nullptr;
    }
    for (const auto& registration : found->second) {
        if (std::get<0>(registration) == service.instance_id) {
            return std::get<1>(registration);
        }
    }
    return nullptr;
}

bool Server::service_already_registered(const Service& service, bool tell)
{
    Port* holder = registration_holder(service);
    // A provider restarted at once must not be refused for its own last
    // run: a holder whose process has gone gives way now, before its
    // connection's end has been read or handled. Out of the table's loop:
    // giving way withdraws its registrations.
    if (holder != nullptr && holder->end_if_gone()) {
        holder = registration_holder(service);
    }
    if (holder == nullptr) {
        return false;
    }
    if (tell) {
        m_logger->log(daemon_incidents::already_registered,
                      service.service_id.to_string() + " / " + service.instance_id.to_string());
    }
    return true;
}

std::uint16_t Server::register_service(const Service& service, Port& port)
{
    const std::uint16_t id = get_service_registration_id();
    // Counted before anybody is told: telling may come back here.
    const bool told = link_requesters(port, service, true) != 0;
    m_registrations[service.service_id].emplace_back(service.instance_id, &port, id, told);
    if (told) {
        count_told(port, true);
    }
    notify_request_service_proxy(port.get_bridge_ipc_endpoint_address(),
                                 Service{service.service_id, service.instance_id, id});
    return id;
}

std::optional<std::uint16_t> Server::register_remote_service(const Service& service, Port& port, bool tell)
{
    if (service_already_registered(service, tell)) {
        return std::nullopt;
    }
    return register_service(service, port);
}

void Server::unregister_service(const Service& service)
{
    const auto found = m_registrations.find(service.service_id);
    if (found == m_registrations.end()) {
        return;
    }
    auto& entries = found->second;
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const Registration& registration) {
        return std::get<0>(registration) == service.instance_id;
    });
    if (entry == entries.end()) {
        // Nothing of ours to withdraw, so nobody is told anything.
        return;
    }
    Port* const provider = std::get<1>(*entry);
    const bool told = std::get<3>(*entry);
    entries.erase(entry);
    if (entries.empty()) {
        m_registrations.erase(found);
    }
    if (told) {
        count_told(*provider, false);
    }
    link_requesters(*provider, service, false);
    const auto tell = [&service](Port& requester) { requester.unregister_service(service); };
    visit_request_service_proxy_candidates(service, tell);
    visit_request_service_proxy_candidates(Service{service.service_id, any_instance, service.registration_id}, tell);
}

void Server::request_service_proxy(Port& port, const Service& service)
{
    // A process asks once for a pair; one that asks again and again must not
    // make every subscriber hear of it each time.
    if (holds_request_service_proxy(port, service)) {
        return;
    }
    bool found = false;
    visit_registered_service_candidates(service, [&](Port& provider, const Service& registered) {
        found = true;
        const auto& endpoint = provider.get_bridge_ipc_endpoint_address();
        if (!(endpoint == port.get_bridge_ipc_endpoint_address())) {
            port.create_service_proxy(endpoint, registered);
        }
    });
    if (service.instance_id == any_instance || !found) {
        notify_subscribe_find_notification(service);
    }
    store_request_service_proxy(port, service);
    // The providers it was told of, as they stand now: telling may have
    // changed the registrations.
    const auto registered = m_registrations.find(service.service_id);
    if (registered == m_registrations.end()) {
        return;
    }
    const auto& endpoint = port.get_bridge_ipc_endpoint_address();
    for (auto& [instance_id, provider, id, told] : registered->second) {
        if ((service.instance_id == any_instance || instance_id == service.instance_id) &&
            !(provider->get_bridge_ipc_endpoint_address() == endpoint)) {
            count_answered(port, true);
            if (!std::exchange(told, true)) {
                count_told(*provider, true);
            }
        }
    }
}

void Server::store_request_service_proxy(Port& port, const Service& service)
{
    auto& requesters = m_proxy_requests[Service{service.service_id, service.instance_id, std::nullopt}];
    // Kept once: a process that repeats its find must not grow the table, nor
    // be told of each later registration once per repetition.
    if (std::find(requesters.begin(), requesters.end(), &port) != requesters.end()) {
        return;
    }
    requesters.push_back(&port);
}

bool Server::holds_request_service_proxy(const Port& port, const Service& service) const
{
    const auto found = m_proxy_requests.find(Service{service.service_id, service.instance_id, std::nullopt});
    return found != m_proxy_requests.end() &&
        std::find(found->second.begin(), found->second.end(), &port) != found->second.end();
}

void Server::subscribe_find_notification(Port& port, Find_notification_callback callback)
{
    // One subscription per port however often it asks: a port subscribed
    // thousands of times would otherwise be told each find as often.
    const bool subscribed = std::any_of(m_find_notifications.begin(), m_find_notifications.end(),
                                        [&port](const Find_notification& entry) { return entry.port == &port; });
    if (subscribed) {
        return;
    }
    m_find_notifications.push_back(Find_notification{&port, std::move(callback)});
}

void Server::notify_subscribe_find_notification(const Service& service) const
{
    // By index and against the size seen at the start: a callback may
    // subscribe again, which grows the vector under the walk.
    const std::size_t count = m_find_notifications.size();
    for (std::size_t i = 0; i < count && i < m_find_notifications.size(); ++i) {
        const auto callback = m_find_notifications[i].callback;
        if (callback) {
            callback(service.service_id, service.instance_id);
        }
    }
}

void Server::notify_request_service_proxy(const oz::com::service::net::Endpoint& provider, const Service& service) const
{
    const auto tell = [&](Port& requester) {
        if (!(requester.get_bridge_ipc_endpoint_address() == provider)) {
            requester.create_service_proxy(provider, service);
        }
    };
    visit_request_service_proxy_candidates(service, tell);
    visit_request_service_proxy_candidates(Service{service.service_id, any_instance, service.registration_id}, tell);
}

void Server::visit_registered_service_candidates(const Service& service, const Registered_visitor& visitor)
{
    const auto found = m_registrations.find(service.service_id);
    if (found == m_registrations.end()) {
        return;
    }
    // A copy: a visitor's port may register or withdraw while it is told.
    const auto entries = found->second;
    const bool any = service.instance_id == any_instance;
    for (const auto& [instance_id, provider, id, told] : entries) {
        if (any || instance_id == service.instance_id) {
            visitor(*provider, Service{service.service_id, instance_id, id});
        }
    }
}

void Server::visit_request_service_proxy_candidates(const Service& service, const Requester_visitor& visitor) const
{
    const auto found = m_proxy_requests.find(service);
    if (found == m_proxy_requests.end()) {
        return;
    }
    const auto requesters = found->second;
    for (Port* requester : requesters) {
        visitor(*requester);
    }
}

void Server::remove_request_service_proxy_request(const Port& port)
{
    // Without its finds nothing answers them any more.
    if (const auto links = m_links.find(&port); links != m_links.end()) {
        links->second.answered_finds = 0;
        if (links->second.told_registrations == 0) {
            m_links.erase(links);
        }
    }
    for (auto entry = m_proxy_requests.begin(); entry != m_proxy_requests.end();) {
        auto& requesters = entry->second;
        std::erase(requesters, &port);
        if (requesters.empty()) {
            entry = m_proxy_requests.erase(entry);
        } else {
            ++entry;
        }
    }
}

void Server::remove_find_notification_request(const Port& port)
{
    std::erase_if(m_find_notifications, [&port](const Find_notification& entry) { return entry.port == &port; });
}

bool Server::linked(const Port& port) const
{
    const auto links = m_links.find(&port);
    return links != m_links.end() && (links->second.answered_finds != 0 || links->second.told_registrations != 0);
}

std::size_t Server::link_requesters(const Port& provider, const Service& service, bool more)
{
    const auto& endpoint = provider.get_bridge_ipc_endpoint_address();
    std::size_t linked = 0;
    const auto visit = [&](const Service& key) {
        const auto found = m_proxy_requests.find(key);
        if (found == m_proxy_requests.end()) {
            return;
        }
        for (Port* requester : found->second) {
            if (!(requester->get_bridge_ipc_endpoint_address() == endpoint)) {
                ++linked;
                count_answered(*requester, more);
            }
        }
    };
    visit(Service{service.service_id, service.instance_id, std::nullopt});
    // A registration of the instance "*" is one pair with a find for "*".
    if (!(service.instance_id == any_instance)) {
        visit(Service{service.service_id, any_instance, std::nullopt});
    }
    return linked;
}

void Server::count_answered(const Port& port, bool more) { count(port, &Links::answered_finds, more); }

void Server::count_told(const Port& port, bool more) { count(port, &Links::told_registrations, more); }

void Server::count(const Port& port, std::size_t Links::*links_of, bool more)
{
    if (more) {
        ++(m_links[&port].*links_of);
        return;
    }
    const auto links = m_links.find(&port);
    if (links == m_links.end() || links->second.*links_of == 0) {
        return;
    }
    --(links->second.*links_of);
    if (links->second.answered_finds == 0 && links->second.told_registrations == 0) {
        m_links.erase(links);
    }
}

} // namespace oz::com::registry
