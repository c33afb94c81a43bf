#pragma once

#include <stdexcept>
#include <string>

#include "oz/dm/foundation/persistency/persistency_interface.h"
#include "oz/dm/foundation/serialize/serialized_data.h"

namespace oz::dm::dem {

// The key and the bytes (as decimal numbers) last read while restoring; the
// DEM reports them when restoring fails.
struct Persistency_access_record {
    std::string key;
    std::string value;
};

// A read that the storage could not perform. Not the same as a key that is
// not there: restoring must not go on as if nothing had been stored.
class Persistency_read_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads `key` into `record`, noting the access in `access`. Returns false
// when the key is not stored; throws Persistency_read_error when the storage
// is not available and std::runtime_error when it holds the key but cannot
// give the record back.
bool read_record(foundation::persistency::Persistency_interface& persistency, const std::string& key,
                 foundation::serialize::Serialized_data& record, Persistency_access_record& access);

std::string decimal_bytes(const foundation::serialize::Serialized_data& record);

} // namespace oz::dm::dem
