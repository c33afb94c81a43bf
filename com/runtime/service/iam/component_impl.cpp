/*
 * Answers access questions by passing them to a plug-in library and returning its answer to the
 * caller's callback. Construction loads the library and resolves its entry point, and configure
 * supplies the table that maps service names to SOME/IP ids. check_policy translates the identity
 * and the service, registers the callback with the controller for a request id, and calls the
 * plug-in with that id. Questions that cannot be translated are denied on the caller's thread
 * before the plug-in is involved; plug-in answers come back through the controller on the
 * io_service thread. The table has its own mutex, so it can be replaced while checks are running.
 */
#include "component_impl.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "../plugin/trusted_library.h"
#include "iam_incidents.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::service::iam {

namespace {

// Runs the callback directly on the calling thread, so the denial has arrived by the time
// check_policy returns.
void refuse(const Decision_callback& callback)
{
    if (callback) {
        callback(Policy_decision::denied);
    }
}

// Has to run before to_check_policy_identity, which treats whatever is not POSIX as TCP/IP and
// would pass an unknown kind on as such.
bool is_checkable(const oz::com::Identity& identity) noexcept
{
    return identity.kind == oz::com::Identity::Kind::posix || identity.kind == oz::com::Identity::Kind::tcp_ip;
}

} // namespace

nx::iam::Check_policy_identity to_check_policy_identity(const oz::com::Identity& identity)
{
    nx::iam::Check_policy_identity record;
    // Clears the whole record, padding included, so the plug-in sees zeros wherever nothing is
    // filled in below.
    std::memset(&record, 0, sizeof record);
    if (identity.kind == oz::com::Identity::Kind::posix) {
        record.kind = nx::iam::Check_policy_identity::kind_posix;
        record.posix.process_id = identity.posix.process_id;
        record.posix.user_id = identity.posix.user_id;
        record.posix.group_id = identity.posix.group_id;
        return record;
    }
    record.kind = nx::iam::Check_policy_identity::kind_tcp_ip;
    record.tcp_ip.port = identity.tcp_ip.port;
    const auto version = identity.tcp_ip.ip_version;
    // With any other version the kind and port are still passed on, while version and address stay
    // zero.
    if (version == 4 || version == 6) {
        record.tcp_ip.ip_version = version;
        // Version 4 copies 4 bytes and leaves the rest of the address zero; version 6 copies 16.
        const std::size_t length = version == 4 ? 4 : 16;
        std::copy_n(identity.tcp_ip.address.begin(), length, record.tcp_ip.address.begin());
    }
    return record;
}

Component_impl::Component_impl(std::shared_ptr<asio::io_context> io_service,
                               std::shared_ptr<chrono::Timer_factory> timer_factory,
                               std::shared_ptr<logging::Logger> logger, const std::string& library_path,
                               std::chrono::milliseconds request_timeout)
    : m_logger(std::move(logger)),
      m_controller(std::move(io_service), m_logger, std::move(timer_factory), request_timeout)
{
    // Loading code into the daemon from a place others can change would
    // hand them its privileges.
    if (const auto reason = plugin::untrusted_library_reason(library_path); !reason.empty()) {
        give_up(incidents::library_not_opened, reason + ", Path: " + library_path);
        // terminate may come back, as it does with a recording logger. Leaving here keeps
        // m_check_policy null, which makes check_policy refuse every question.
        return;
    }
    m_dll.emplace(library_path);
    if (m_dll->handle == nullptr) {
        give_up(incidents::library_not_opened, m_dll->error + ", Path: " + library_path);
        return;
    }
    void* const address = m_dll->get_function_address(nx::iam::check_policy_symbol);
    // A symbol lookup can yield null without reporting an error, so both are tested before the
    // address is made callable.
    if (m_dll->parse_error() || address == nullptr) {
        give_up(incidents::entry_not_found, m_dll->error);
        return;
    }
    m_check_policy = reinterpret_cast<nx::iam::Check_policy_function>(address);
}

void Component_impl::give_up(const logging::Incident& incident, const std::string& detail)
{
    // Logged first, because terminate may not return.
    m_logger->log(incident, detail);
    m_logger->terminate();
}

void Component_impl::configure(Service_table table)
{
    std::lock_guard lock(m_table_mutex);
    m_table = std::move(table);
}

// Builds the record under the lock and returns it by value, so it stays valid when configure
// replaces the table. The operation id is an index into the service's list, not a SOME/IP id: with
// method ids {0x10, 0x20, 0x30}, call_method 2 gives 0x30 and call_method 3 gives none.
std::optional<nx::iam::Check_policy_service>
Component_impl::get_service(const std::string& service_id, Operation operation, std::uint16_t operation_id) const
{
    std::lock_guard lock(m_table_mutex);
    const auto entry = m_table.find(service_id);
    if (entry == m_table.end()) {
        return std::nullopt;
    }
    const auto& mapping = entry->second;
    nx::iam::Check_policy_service service{};
    service.kind = nx::iam::Check_policy_service::kind_someip;
    service.operation = static_cast<std::uint8_t>(operation);
    service.someip_service_id = mapping.someip_service_id;
    switch (operation) {
    case Operation::provide_service:
    case Operation::use_service:
        // These two concern the service as a whole, so the caller's operation id is not looked at.
        service.someip_operation_id = 0;
        return service;
    case Operation::call_method:
        if (operation_id >= mapping.method_ids.size()) {
            return std::nullopt;
        }
        service.someip_operation_id = mapping.method_ids[operation_id];
        return service;
    case Operation::subscribe_event:
        if (operation_id >= mapping.event_ids.size()) {
            return std::nullopt;
        }
        service.someip_operation_id = mapping.event_ids[operation_id];
        return service;
    }
    // Reached when the operation holds a value outside the enumeration, such as one cast from an
    // integer.
    return std::nullopt;
}

void Component_impl::check_policy(const oz::com::Identity& identity, const std::string& service_id, Operation operation,
                                  std::uint16_t operation_id, Decision_callback callback)
{
    // Without a loaded plug-in (the process is ending) nothing is granted.
    if (!is_checkable(identity) || m_check_policy == nullptr) {
        refuse(callback);
        return;
    }
    std::string description = "Service identifier: " + service_id +
        ", Identity: " + (identity.kind == oz::com::Identity::Kind::posix ? "POSIX" : "TCP/IP") +
        ", Operation: " + std::to_string(static_cast<unsigned>(operation)) +
        ", Operation id: " + std::to_string(operation_id);
    // Looked up before the callback is registered, so a refusal here uses up no request id and
    // starts no timer.
    const auto service = get_service(service_id, operation, operation_id);
    if (!service) {
        m_logger->log(incidents::service_not_mapped, description);
        refuse(callback);
        return;
    }
    if (operation == Operation::call_method || operation == Operation::subscribe_event) {
        description += ", SOME/IP Operation id: " + std::to_string(service->someip_operation_id);
    }
    const auto identity_record = to_check_policy_identity(identity);
    // Registered before the call: an answer given inside the call must find it.
    const std::uint32_t request_id = m_controller.add_decision_callback(std::move(callback));
    description += ", Request id: " + std::to_string(request_id);
    m_logger->log(incidents::check_policy, description);
    try {
        // Both records live in this stack frame, so the pointers hold only until the call returns.
        // The callback has been moved into the controller by now, so a refusal from here on has to
        // go by request id.
        m_check_policy(&identity_record, &*service, request_id, m_controller.get_c_callback());
    } catch (...) {
        // The plug-in must not throw; if it does, the request is refused
        // like any other answer, on the io_service thread.
        m_controller.invoke_decision_callback(request_id, static_cast<std::uint8_t>(Policy_decision::denied));
    }
}

std::shared_ptr<Component> create_component(std::shared_ptr<asio::io_context> io_service,
                                            std::shared_ptr<chrono::Timer_factory> timer_factory,
                                            std::shared_ptr<logging::Logger> logger, std::string library_path,
                                            std::chrono::milliseconds request_timeout)
{
    // No path gives no component rather than one that refuses everything, so the caller has to
    // expect a null pointer.
    if (library_path.empty()) {
        return nullptr;
    }
    return std::make_shared<Component_impl>(std::move(io_service), std::move(timer_factory), std::move(logger),
                                            library_path, request_timeout);
}

} // namespace oz::com::service::iam
