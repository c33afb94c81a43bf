#include "dem/memory_manager/persistency_access.h"

#include <stdexcept>

namespace oz::dm::dem {

std::string decimal_bytes(const foundation::serialize::Serialized_data& record)
{
    std::string text;
    for (const auto byte : record.data) {
        text += std::to_string(byte) + " ";
    }
    return text;
}

bool read_record(foundation::persistency::Persistency_interface& persistency, const std::string& key,
                 foundation::serialize::Serialized_data& record, Persistency_access_record& access)
{
    access.key = key;
    access.value.clear();
    if (!persistency.is_initialized()) {
        throw Persistency_read_error("storage not available for reading " + key);
    }
    // The persistency answers false both for a missing key and for a failed
    // read; it clears the record's error flag only once it found the key, so
    // a flag still set afterwards means "not stored".
    record = {};
    record.error = true;
    const bool found = persistency.get_data(key, record).get();
    if (found) {
        access.value = decimal_bytes(record);
        return true;
    }
    if (record.error) {
        return false;
    }
    // The storage works but cannot give this record back: it is as broken as
    // a record that cannot be decoded.
    throw std::runtime_error("the stored record " + key + " cannot be read");
}

} // namespace oz::dm::dem
