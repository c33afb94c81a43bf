#pragma once

// Data types of the outside diagnostic data distribution service, as far as
// the launcher's logging switch uses them.

#include <cstdint>
#include <tuple>
#include <vector>

namespace qzg::services::diagnosticdatadistribution {

// A structure with one dynamic array of 64-bit data identifiers.
struct DT_ListOfIds {
    std::vector<std::uint64_t> ids;
    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.ids);
    }
};

struct DT_dataValuesHash_struct {
    std::uint64_t id{};
    std::uint32_t hash{};
    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.id, self.hash);
    }
};

struct DT_diagnosticData_struct {
    std::uint32_t status{};
    std::vector<std::uint8_t> data{};
    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.status, self.data);
    }
};

// The answer of getDiagnosticDataValues: one structure, with its length
// field, as the service sends it. The launcher reads only data and result.
struct DT_diagnosticDataValues_struct {
    std::uint32_t status{};
    std::uint32_t count{};
    std::uint64_t timestamp{};
    std::uint32_t hash{};
    std::vector<std::uint8_t> data{};
    std::uint32_t result{};
    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.status, self.count, self.timestamp, self.hash, self.data, self.result);
    }
};

} // namespace qzg::services::diagnosticdatadistribution
