#pragma once

// The configured service tables, read once while the DCM is configured and
// immutable afterwards (read by every worker without locks). The list rule:
// an empty list of sessions or security levels allows everything.
// Lookups come in pairs: has_ answers false for an absent key, get_ throws
// std::out_of_range ("map::at").

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oz::dm::dcm::services {

using Byte_list = std::vector<std::uint8_t>;

inline bool list_allows(const Byte_list& list, std::uint8_t value)
{
    return list.empty() || std::ranges::find(list, value) != list.end();
}

class Service_base_config {
public:
    Service_base_config(Byte_list allowed_sessions, Byte_list allowed_security_levels)
        : allowed_sessions(std::move(allowed_sessions)), allowed_security_levels(std::move(allowed_security_levels))
    {}
    virtual bool is_session_allowed(std::uint8_t session) const { return list_allows(allowed_sessions, session); }
    bool is_security_level_allowed(std::uint8_t level) const { return list_allows(allowed_security_levels, level); }
    const Byte_list& get_allowed_sessions() const { return allowed_sessions; }
    const Byte_list& get_allowed_security_levels() const { return allowed_security_levels; }

protected:
    ~Service_base_config() = default;
    Service_base_config(const Service_base_config&) = default;
    Service_base_config& operator=(const Service_base_config&) = default;

    Byte_list allowed_sessions;
    Byte_list allowed_security_levels;
};

// Sets `id` only when a formula is configured.
inline bool formula_of(const std::optional<std::uint32_t>& formula, std::uint32_t& id)
{
    if (!formula) {
        return false;
    }
    id = *formula;
    return true;
}

class Subservice_config final : public Service_base_config {
public:
    Subservice_config(Byte_list sessions, Byte_list levels, std::optional<std::uint32_t> formula = std::nullopt)
        : Service_base_config(std::move(sessions), std::move(levels)), formula(formula)
    {}
    bool get_formula(std::uint32_t& id) const { return formula_of(formula, id); }

private:
    std::optional<std::uint32_t> formula;
};

class Rid_config final : public Service_base_config {
public:
    Rid_config(Byte_list sessions, Byte_list levels, std::optional<std::uint32_t> formula, bool stop,
               bool request_result, bool has_routine_info, std::uint8_t routine_info)
        : Service_base_config(std::move(sessions), std::move(levels)), stop(stop), request_result(request_result),
          routine_info(has_routine_info ? std::optional<std::uint8_t>(routine_info) : std::nullopt), formula(formula)
    {}
    bool is_stop_supported() const { return stop; }
    bool is_request_results_supported() const { return request_result; }
    bool has_routine_info() const { return routine_info.has_value(); }
    std::uint8_t get_routine_info() const { return routine_info.value_or(0); }
    bool get_formula(std::uint32_t& id) const { return formula_of(formula, id); }

private:
    bool stop;
    bool request_result;
    std::optional<std::uint8_t> routine_info;
    std::optional<std::uint32_t> formula;
};

namespace did {

enum class Did_interface_type : std::uint8_t { internal = 0, diagnostic_identifier = 1, generic_uds_service = 2 };

class Did_config final : public Service_base_config {
public:
    Did_config(Byte_list sessions, Byte_list levels, std::uint16_t did, std::optional<std::uint32_t> formula = {})
        : Service_base_config(std::move(sessions), std::move(levels)), did(did), formula(formula)
    {}
    bool get_formula(std::uint32_t& id) const { return formula_of(formula, id); }

    std::uint16_t did;
    bool all_fixed_size = true;
    std::size_t max_length = 0;
    std::size_t fixed_length = 0;
    std::size_t element_size = 1;
    Did_interface_type interface = Did_interface_type::internal;
    std::string service_instance_id = "0";

private:
    std::optional<std::uint32_t> formula;
};

} // namespace did

class Service_config final : public Service_base_config {
public:
    Service_config(Byte_list sessions, Byte_list levels, std::optional<std::uint32_t> formula = std::nullopt,
                   std::map<std::uint8_t, Subservice_config> sub_services = {},
                   std::map<std::uint16_t, did::Did_config> dids = {}, std::uint16_t allowed_max_dids = 0xFFFF,
                   std::map<std::uint16_t, Rid_config> rids = {})
        : Service_base_config(std::move(sessions), std::move(levels)), sub_services(std::move(sub_services)),
          dids(std::move(dids)), allowed_max_dids(allowed_max_dids), rids(std::move(rids)), formula(formula)
    {}

    // Also allowed in a session that one of its sub-functions allows; the
    // sub-function is checked against its own list afterwards.
    bool is_session_allowed(std::uint8_t session) const override
    {
        if (list_allows(allowed_sessions, session)) {
            return true;
        }
        return std::ranges::any_of(
            sub_services, [&](const auto& entry) { return list_allows(entry.second.get_allowed_sessions(), session); });
    }
    bool has_sub_service(std::uint8_t id) const { return sub_services.contains(id); }
    const Subservice_config& get_sub_service(std::uint8_t id) const { return sub_services.at(id); }
    bool has_sub_services() const { return !sub_services.empty(); }
    bool has_did(std::uint16_t did) const { return dids.contains(did); }
    const did::Did_config& get_did_config(std::uint16_t did) const { return dids.at(did); }
    const std::map<std::uint16_t, did::Did_config>& get_dids() const { return dids; }
    // An unknown DID is allowed nowhere.
    bool is_did_session_allowed(std::uint16_t did, std::uint8_t session) const
    {
        const auto entry = dids.find(did);
        return entry != dids.end() && entry->second.Service_base_config::is_session_allowed(session);
    }
    bool is_did_security_level_allowed(std::uint16_t did, std::uint8_t level) const
    {
        const auto entry = dids.find(did);
        return entry != dids.end() && entry->second.is_security_level_allowed(level);
    }
    bool has_rid(std::uint16_t rid) const { return rids.contains(rid); }
    const Rid_config& get_rid_config(std::uint16_t rid) const { return rids.at(rid); }
    bool is_rid_session_allowed(std::uint16_t rid, std::uint8_t session) const
    {
        return has_rid(rid) && rids.at(rid).Service_base_config::is_session_allowed(session);
    }
    bool is_rid_security_level_allowed(std::uint16_t rid, std::uint8_t level) const
    {
        return has_rid(rid) && rids.at(rid).is_security_level_allowed(level);
    }
    bool is_rid_stop_supported(std::uint16_t rid) const { return has_rid(rid) && rids.at(rid).is_stop_supported(); }
    bool is_rid_request_results_supported(std::uint16_t rid) const
    {
        return has_rid(rid) && rids.at(rid).is_request_results_supported();
    }
    std::uint16_t get_allowed_max_dids() const { return allowed_max_dids; }
    bool get_formula(std::uint32_t& id) const { return formula_of(formula, id); }

private:
    std::map<std::uint8_t, Subservice_config> sub_services;
    std::map<std::uint16_t, did::Did_config> dids;
    std::uint16_t allowed_max_dids;
    std::map<std::uint16_t, Rid_config> rids;
    std::optional<std::uint32_t> formula;
};

class Service_table {
public:
    explicit Service_table(std::map<std::uint8_t, Service_config> services = {}) : services(std::move(services)) {}
    const Service_config& get_service_config(std::uint8_t sid) const { return services.at(sid); }
    bool has_service(std::uint8_t sid) const { return services.contains(sid); }
    bool has_sub_services(std::uint8_t sid) const
    {
        const auto entry = services.find(sid);
        return entry != services.end() && entry->second.has_sub_services();
    }
    const std::map<std::uint8_t, Service_config>& get_services() const { return services; }

private:
    std::map<std::uint8_t, Service_config> services;
};

} // namespace oz::dm::dcm::services
