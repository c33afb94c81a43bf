/*
 * Declares the gateway object, which is driven from two sides: its owner starts and stops it, and
 * service discovery calls it back as a registry with received entries. Both sides work on the same
 * three tables, two of which own the per-service gateways while the third points into one of them.
 */
#pragma once

#include <memory>
#include <vector>

#include "gateway_tables.h"
#include "oz/com/bridge/someip/gateway/component.h"
#include "oz/com/bridge/someip/sd/component.h"
#include "oz/com/connector/service_find_notifier.h"

namespace oz::com::bridge::someip::gateway {

class Component_impl final : public Component, public sd::Registry {
public:
    Component_impl(std::shared_ptr<oz::com::connector::Component> connector,
                   std::shared_ptr<protocol::Component> transport,
                   std::shared_ptr<oz::com::service::chrono::Timer_factory> timers, std::shared_ptr<sd::Component> sd,
                   std::shared_ptr<oz::com::service::iam::Component> access_control, const manifest::Manifest& manifest,
                   std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Component_impl() override;

    void start() override;
    nx::com::Future<void> stop() override;

    void on_find(const sd::Find_entry& entry) override;
    void on_offer(const sd::Offer_entry& entry) override;
    void on_subscribe(const sd::Subscribe_entry& entry) override;
    void on_subscribe_ack(const sd::Subscribe_ack_entry& entry) override;

    // The accessors return references to the live tables, valid only as long as this object.
    // Entries come in sorted order, not in manifest order.
    const std::vector<Provided_service_entry>& provided_services() const noexcept { return m_provided_services; }
    const std::vector<Required_service_interface_entry>& required_service_interfaces() const noexcept
    {
        return m_required_service_interfaces;
    }
    const std::vector<Instance_name_entry>& instance_names() const noexcept { return m_instance_names; }

private:
    void on_local_find(const std::string& service_id, const std::string& instance_id);

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::shared_ptr<oz::com::connector::Component> m_connector;
    std::shared_ptr<protocol::Component> m_transport;
    std::shared_ptr<sd::Component> m_sd;
    std::vector<Provided_service_entry> m_provided_services;
    std::vector<Required_service_interface_entry> m_required_service_interfaces;
    // Holds plain pointers to components owned by m_required_service_interfaces, so it must never
    // outlive that table's entries.
    std::vector<Instance_name_entry> m_instance_names;
    // Empty until start(), and empty again once stop() has been called. While it is set, local
    // finds can call into this object.
    std::shared_ptr<oz::com::connector::Find_notification_function> m_find_subscription;
};

} // namespace oz::com::bridge::someip::gateway
