#pragma once

#include <string>
#include <vector>

#include "oz/dm/foundation/serialize/serialized_data.h"

namespace oz::dm::foundation::persistency {

// The diagnostic manager's narrow view of the platform key-value storage. A
// record under key K is kept as two entries: K + "size" (its byte count) and
// K (its bytes). Failures come back as false or empty results, never as
// exceptions. Not safe for concurrent use: one thread at a time.
class Key_value_storage_interface {
public:
    virtual bool init() = 0;
    virtual bool has_key(const std::string& key) = 0;
    virtual bool get_key_value(const std::string& key, serialize::Serialized_data& record) = 0;
    virtual bool set_key_value(const std::string& key, const serialize::Serialized_data& record) = 0;
    virtual bool remove_key(const std::string& key) = 0;
    virtual bool remove_all_keys() = 0;
    virtual bool sync_to_storage() = 0;
    virtual std::vector<std::string> get_all_keys() = 0;
    virtual bool ext_is_read_only() = 0;

protected:
    ~Key_value_storage_interface() = default;
};

} // namespace oz::dm::foundation::persistency
