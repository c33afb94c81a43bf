#pragma once

#include <memory>
#include <string>
#include <vector>

#include "oz/dm/foundation/persistency/key_value_storage_interface.h"

namespace ara::per {
class KeyValueStorage;
} // namespace ara::per

namespace oz::dm::foundation::persistency {

// Over the storage port "Key_Value_Port" of libkvstore, with the back end
// the process's persistency client configuration selects.
class Key_value_storage_impl final : public Key_value_storage_interface {
public:
    Key_value_storage_impl();
    ~Key_value_storage_impl();
    Key_value_storage_impl(const Key_value_storage_impl&) = delete;
    Key_value_storage_impl& operator=(const Key_value_storage_impl&) = delete;

    // Opens the storage; a repeated success replaces the storage opened
    // before, a failure keeps it.
    bool init() override;
    bool has_key(const std::string& key) override;
    bool get_key_value(const std::string& key, serialize::Serialized_data& record) override;
    bool set_key_value(const std::string& key, const serialize::Serialized_data& record) override;
    bool remove_key(const std::string& key) override;
    bool remove_all_keys() override;
    bool sync_to_storage() override;
    std::vector<std::string> get_all_keys() override;
    bool ext_is_read_only() override;

private:
    bool error_free() const;

    std::unique_ptr<ara::per::KeyValueStorage> storage;
};

} // namespace oz::dm::foundation::persistency
