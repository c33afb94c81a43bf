#pragma once

// The gateway's three sorted tables and their lookups: provided instances and
// required interfaces by SOME/IP key (service id, major version, instance
// id), required interfaces by local name (service id, instance id). Sorted
// once at construction, searched by bisection afterwards.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "oz/com/bridge/someip/gateway/provided_service.h"
#include "oz/com/bridge/someip/gateway/required_service_interface.h"

namespace oz::com::bridge::someip::gateway {

inline constexpr std::uint8_t any_major = 0xFF;
inline constexpr std::uint16_t any_instance = 0xFFFF;
inline constexpr std::uint32_t any_minor = 0xFFFFFFFF;

// The minor version rides along; it takes no part in order or equality.
struct Instance_key {
    std::uint16_t service_id{0};
    std::uint8_t major_version{0};
    std::uint16_t instance_id{0};
    std::uint32_t minor_version{0};

    auto order() const noexcept { return std::tie(service_id, major_version, instance_id); }
    bool same(const Instance_key& other) const noexcept { return order() == other.order(); }
};

struct Key_less {
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept
    {
        return key_of(a).order() < key_of(b).order();
    }

private:
    static const Instance_key& key_of(const Instance_key& key) noexcept { return key; }
    template <typename Entry>
    static const Instance_key& key_of(const Entry& entry) noexcept
    {
        return entry.key;
    }
};

struct Provided_service_entry {
    Instance_key key;
    std::unique_ptr<provided_service::Component> component;
};

struct Required_service_interface_entry {
    Instance_key key;
    std::unique_ptr<required_service_interface::Component> component;
};

struct Instance_name_entry {
    std::string service_id;
    std::string instance_id;
    // Owned by the required-interface table.
    required_service_interface::Component* component{nullptr};
};

// Instance ids: "*" before every other text, the empty text after every
// other text, the rest in byte order between them.
struct Name_less {
    bool operator()(const Instance_name_entry& a, const Instance_name_entry& b) const noexcept
    {
        return less(a.service_id, a.instance_id, b.service_id, b.instance_id);
    }
    static bool less(const std::string& service_a, const std::string& instance_a, const std::string& service_b,
                     const std::string& instance_b) noexcept
    {
        if (service_a != service_b) {
            return service_a < service_b;
        }
        const int rank_a = rank(instance_a);
        const int rank_b = rank(instance_b);
        if (rank_a != rank_b) {
            return rank_a < rank_b;
        }
        return rank_a == 1 && instance_a < instance_b;
    }

private:
    static int rank(const std::string& instance) noexcept
    {
        if (instance == "*") {
            return 0;
        }
        return instance.empty() ? 2 : 1;
    }
};

// Every entry with service id s, major version m (0xFF: any), instance id i
// (0xFFFF: any) and minor version n (0xFFFFFFFF: any), in table order.
template <typename Function>
void for_each_provided_service(std::vector<Provided_service_entry>& table, std::uint16_t s, std::uint16_t i,
                               std::uint8_t m, std::uint32_t n, Function&& function)
{
    const Instance_key lower{s, m == any_major ? std::uint8_t{0} : m, i == any_instance ? std::uint16_t{0} : i, 0};
    const Instance_key upper{s, m, i, 0};
    auto first = std::lower_bound(table.begin(), table.end(), lower, Key_less{});
    const auto last = std::upper_bound(first, table.end(), upper, Key_less{});
    for (; first != last; ++first) {
        if (m == any_major && i != any_instance && first->key.instance_id != i) {
            continue;
        }
        if (n != any_minor && first->key.minor_version != n) {
            continue;
        }
        function(*first);
    }
}

// The entry with exactly that key; 0xFF and 0xFFFF are no wildcards here.
inline Provided_service_entry* find_provided_service(std::vector<Provided_service_entry>& table, std::uint16_t s,
                                                     std::uint8_t m, std::uint16_t i)
{
    const Instance_key key{s, m, i, 0};
    const auto found = std::lower_bound(table.begin(), table.end(), key, Key_less{});
    return found != table.end() && found->key.same(key) ? &*found : nullptr;
}

// The interface with exactly that key, else the one of that service and
// major version configured for any instance.
inline Required_service_interface_entry*
find_required_service_interface(std::vector<Required_service_interface_entry>& table, std::uint16_t s, std::uint8_t m,
                                std::uint16_t i)
{
    const Instance_key key{s, m, i, 0};
    auto found = std::lower_bound(table.begin(), table.end(), key, Key_less{});
    if (found != table.end() && found->key.same(key)) {
        return &*found;
    }
    const Instance_key any{s, m, any_instance, 0};
    found = std::lower_bound(found, table.end(), any, Key_less{});
    return found != table.end() && found->key.same(any) ? &*found : nullptr;
}

// A local find of (service, instance), "*" being any instance: a specific
// instance selects its first entry; "*" selects the "*" entry alone when the
// service has one, else every entry of the service.
template <typename Function>
void for_each_instance_name(const std::vector<Instance_name_entry>& table, const std::string& service,
                            const std::string& instance, Function&& function)
{
    const auto before = [](const Instance_name_entry& entry, const std::pair<std::string, std::string>& key) {
        return Name_less::less(entry.service_id, entry.instance_id, key.first, key.second);
    };
    const auto after = [](const std::pair<std::string, std::string>& key, const Instance_name_entry& entry) {
        return Name_less::less(key.first, key.second, entry.service_id, entry.instance_id);
    };
    const bool any = instance == "*";
    const auto first = std::lower_bound(table.begin(), table.end(), std::pair{service, instance}, before);
    const auto last = std::upper_bound(first, table.end(), std::pair{service, any ? std::string{} : instance}, after);
    if (first == last) {
        return;
    }
    if (!any || first->instance_id == "*") {
        function(*first);
        return;
    }
    for (auto entry = first; entry != last; ++entry) {
        function(*entry);
    }
}

} // namespace oz::com::bridge::someip::gateway
