/*
 * Combines two manifests into a new one and throws std::logic_error where they contradict each
 * other. Service instances are matched by their key: equal pairs are kept once, unequal pairs are
 * a conflict, and unmatched instances from both sides are kept. Service discovery members are
 * taken from whichever side has them and must agree when both do, with IP addresses compared by
 * value instead of by spelling. Both inputs are only read, so a conflict leaves nothing half
 * merged.
 */
#include "oz/com/bridge/someip/manifest/merge.h"

#include "oz/com/bridge/someip/manifest/instance_keys.h"

#include <asio/ip/address.hpp>

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace oz::com::bridge::someip::manifest {

namespace {

// Rebuilds the version as a std::optional for the key; an unset version stays unset and is not
// turned into 0.
Instance_key key_of(const Service_instance& instance)
{
    std::optional<std::uint16_t> version;
    if (instance.internal_service_version.has_value()) {
        version = *instance.internal_service_version;
    }
    return {instance.internal_service_id, version, instance.internal_instance_id};
}

// Text for conflict messages only; matching goes through key_of. An instance without a version
// reads like "body.Doors/<n.a>/all".
std::string triple_of(const Service_instance& instance)
{
    const std::string version = instance.internal_service_version.has_value()
        ? std::to_string(*instance.internal_service_version)
        : std::string{"<n.a>"};
    return instance.internal_service_id + "/" + version + "/" + instance.internal_instance_id;
}

// The merge tests compare conflict texts in full, so wording, spacing and line breaks here are
// part of the expected behaviour.
[[noreturn]] void throw_instance_conflict(const std::string& list, const Service_instance& first,
                                          const Service_instance& second)
{
    throw std::logic_error(
        "Violation of the following merge rule:\n" + list +
        " having the same keys(internal_service_id/internal_service_version/internal_instance_id) must be "
        "totally equal in all nested members!\n" +
        "=> unable to merge " + list + "(" + triple_of(first) + ") with (" + triple_of(second) + ")");
}

// Instances of `second` that an instance of `first` with the same key matches
// are dropped; every other one is appended, in order. Candidates are indexed
// by key, each key keeping its candidates in list order, so the match is
// always the earliest one not yet taken.
template <typename Instance>
std::vector<Instance> merge_instances(const std::vector<Instance>& first, const std::vector<Instance>& second,
                                      const std::string& list)
{
    // One flag per element of second, telling the final loop which instances are already
    // represented in first.
    std::vector<bool> taken(second.size(), false);
    std::map<Instance_key, std::deque<std::size_t>> candidates;
    for (std::size_t i = 0; i < second.size(); ++i) {
        // Indices are pushed in ascending order, so the front of each queue is the earliest
        // candidate.
        candidates[key_of(second[i])].push_back(i);
    }
    // With A in first and A, A, B in second, the A of first takes index 0, and indices 1 and 2 are
    // appended later, giving A, A, B.
    for (const auto& instance : first) {
        const auto found = candidates.find(key_of(instance));
        // The queue is empty once first holds more instances of a key than second; the surplus
        // ones need no partner.
        if (found == candidates.end() || found->second.empty()) {
            continue;
        }
        const std::size_t match = found->second.front();
        // Just the front candidate is compared, so order counts among instances sharing a key: A1,
        // A2 against A2, A1 is a conflict if A1 and A2 differ.
        if (!(instance == second[match])) {
            throw_instance_conflict(list, instance, second[match]);
        }
        found->second.pop_front();
        taken[match] = true;
    }
    // All of first comes first and unchanged; the rest of second follows in its own order.
    std::vector<Instance> merged = first;
    for (std::size_t i = 0; i < second.size(); ++i) {
        if (!taken[i]) {
            merged.push_back(second[i]);
        }
    }
    return merged;
}

// 5 with unset gives 5, 5 with 5 gives 5, 5 with 6 throws, and two unset values stay unset. The
// name serves only the error text.
template <typename T>
nx::com::optional<T> merge_optional(const nx::com::optional<T>& first, const nx::com::optional<T>& second,
                                    const std::string& name)
{
    if (first.has_value() && second.has_value()) {
        if (!(*first == *second)) {
            throw std::logic_error(name + " could not be merged. Optionals are different!");
        }
        return first;
    }
    return first.has_value() ? first : second;
}

// Two spellings of one address merge to the first one's spelling.
std::string merge_address(const std::string& first, const std::string& second, const std::string& name)
{
    // Identical text is accepted without being parsed, so it need not be a valid address.
    if (first == second) {
        return first;
    }
    std::error_code first_error;
    std::error_code second_error;
    // The error_code overloads do not throw on malformed text, so bad and differing addresses both
    // end in the logic_error below. "::1" and "0:0:0:0:0:0:0:1" parse to the same address and
    // merge to whichever stands in first.
    const auto first_address = asio::ip::make_address(first, first_error);
    const auto second_address = asio::ip::make_address(second, second_error);
    if (first_error || second_error || first_address != second_address) {
        throw std::logic_error(name + " could not be merged. ");
    }
    return first;
}

} // namespace

Manifest merge(const Manifest& first, const Manifest& second)
{
    // Reading the same file twice is harmless and keeps the version members.
    if (first == second) {
        return first;
    }
    Manifest merged;
    // Instances are merged before the other members, so an instance conflict is the one reported
    // when there are several.
    merged.provided_service_instances = merge_instances(
        first.provided_service_instances, second.provided_service_instances, "provided_service_instances");
    merged.required_service_instances = merge_instances(
        first.required_service_instances, second.required_service_instances, "required_service_instances");

    merged.sd_multicast_port = merge_optional(first.sd_multicast_port, second.sd_multicast_port, "sd_multicast_port");
    merged.sd_unicast_port = merge_optional(first.sd_unicast_port, second.sd_unicast_port, "sd_unicast_port");
    // This member is a plain string, not an optional, so both sides take part in the comparison
    // every time.
    merged.sd_multicast_ip_address =
        merge_address(first.sd_multicast_ip_address, second.sd_multicast_ip_address, "sd_multicast_ip_address");
    // Not left to merge_optional, which would compare the text and refuse two spellings of one
    // address.
    if (first.sd_unicast_ip_address.has_value() && second.sd_unicast_ip_address.has_value()) {
        merged.sd_unicast_ip_address =
            merge_address(*first.sd_unicast_ip_address, *second.sd_unicast_ip_address, "sd_unicast_ipaddress");
    } else {
        merged.sd_unicast_ip_address =
            first.sd_unicast_ip_address.has_value() ? first.sd_unicast_ip_address : second.sd_unicast_ip_address;
    }
    merged.sd_scope_id = merge_optional(first.sd_scope_id, second.sd_scope_id, "sd_scope_id");
    merged.sd_multicast_hop_limit =
        merge_optional(first.sd_multicast_hop_limit, second.sd_multicast_hop_limit, "sd_multicast_hop_limit");
    merged.sd_disable_multicast_loopback = merge_optional(
        first.sd_disable_multicast_loopback, second.sd_disable_multicast_loopback, "sd_disable_multicast_loopback");
    // Two differing files carry no common version; the version members stay unset.
    return merged;
}

} // namespace oz::com::bridge::someip::manifest
