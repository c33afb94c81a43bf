#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <string>

#include "oz/dm/foundation/serialize/serialized_data.h"

namespace oz::dm::dem {

class Dtc;

enum class Data_element_source : std::uint8_t { external = 0, internal = 1 };

using Meta_info = std::map<std::string, std::string>;

// Root of every data element source of an extended data record.
class Data_element_handler {
public:
    virtual Data_element_source get_source() const = 0;

protected:
    ~Data_element_handler() = default;
};

// A value an application offers through a DataElement service, read
// asynchronously on pool 2; concurrent requests share one read.
class External_data_element_handler_interface : public Data_element_handler {
public:
    Data_element_source get_source() const override { return Data_element_source::external; }
    virtual std::shared_future<foundation::serialize::Serialized_data> request_read(const Meta_info& meta) = 0;
    // Copies the result into `out`; returns its error flag.
    virtual bool get_read_result(const std::shared_future<foundation::serialize::Serialized_data>& result,
                                 foundation::serialize::Serialized_data& out) = 0;
    // The bytes the element contributes when its value cannot be had, error
    // flag set.
    virtual foundation::serialize::Serialized_data failure_value() const = 0;

protected:
    ~External_data_element_handler_interface() = default;
};

// A one-byte value of the DTC computed when the record is read.
class Internal_data_element_handler final : public Data_element_handler {
public:
    explicit Internal_data_element_handler(std::uint8_t kind) : kind(kind) {}
    Data_element_source get_source() const override { return Data_element_source::internal; }
    void read_value(const Dtc& dtc, foundation::serialize::Serialized_data& out) const;

private:
    std::uint8_t kind;
};

} // namespace oz::dm::dem
