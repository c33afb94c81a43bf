#include "oz/dm/foundation/persistency/key_value_storage_impl.h"

#include "ara/per/key_value_storage.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::foundation::persistency {

namespace {

const char* const port_name = "Key_Value_Port";

std::string size_key(const std::string& key) { return key + "size"; }

} // namespace

Key_value_storage_impl::Key_value_storage_impl() = default;
Key_value_storage_impl::~Key_value_storage_impl() = default;

bool Key_value_storage_impl::init()
{
    try {
        storage = std::make_unique<ara::per::KeyValueStorage>(port_name);
        return true;
    } catch (const std::exception& error) {
        OZ_DM_LOG_ERROR(
            std::string(
                "Key_value_storage_impl::init: Persistency could not be initialized: exception has been thrown: ") +
            error.what());
        return false;
    }
}

// The daemon back end reports a failed exchange only through its error code,
// so every write and removal consults it.
bool Key_value_storage_impl::error_free() const { return storage->ExtGetErrorCode() == 0; }

bool Key_value_storage_impl::has_key(const std::string& key)
{
    const bool record = storage->HasKey(key) && error_free();
    const bool count = storage->HasKey(size_key(key)) && error_free();
    return record && count;
}

bool Key_value_storage_impl::get_key_value(const std::string& key, serialize::Serialized_data& record)
{
    try {
        const std::uint32_t count = storage->GetValue(size_key(key)).GetUInt();
        const bool count_ok = error_free();
        record.read_position = 0;
        record.data.resize(count);
        ara::per::KvsType value = storage->GetValue(key);
        value.GetBinary(record.data.data(), count);
        const bool value_ok = error_free();
        return count_ok && value_ok;
    } catch (const ara::per::ExceptionLogicError& error) {
        OZ_DM_LOG_ERROR(
            std::string(
                "Key_value_storage_impl::get_key_value: ara::per::ExceptionLogicError exception has been thrown: ") +
            error.what());
        return false;
    }
}

bool Key_value_storage_impl::set_key_value(const std::string& key, const serialize::Serialized_data& record)
{
    try {
        storage->SetValue(size_key(key), ara::per::KvsType(static_cast<unsigned long>(record.data.size())));
        const bool count_ok = error_free();
        storage->SetValue(key, ara::per::KvsType(record.data.data(), record.data.size()));
        // A write the daemon refused (write limit, storage error) is not
        // reported as stored.
        return count_ok && error_free();
    } catch (const ara::per::ExceptionLogicError& error) {
        OZ_DM_LOG_ERROR(
            std::string(
                "Key_value_storage_impl::set_key_value: ara::per::ExceptionLogicError exception has been thrown: ") +
            error.what());
    } catch (const ara::per::ExceptionPhysicalStorageError& error) {
        OZ_DM_LOG_ERROR(std::string("Key_value_storage_impl::set_key_value: ara::per::ExceptionPhysicalStorageError "
                                    "exception has been thrown: ") +
                        error.what());
    } catch (...) {
        OZ_DM_LOG_ERROR("Key_value_storage_impl::set_key_value: Caught an unknown exception");
    }
    return false;
}

bool Key_value_storage_impl::remove_key(const std::string& key)
{
    storage->RemoveKey(size_key(key));
    const bool count_ok = error_free();
    storage->RemoveKey(key);
    const bool value_ok = error_free();
    return count_ok && value_ok;
}

bool Key_value_storage_impl::remove_all_keys()
{
    storage->RemoveAllKeys();
    return error_free();
}

bool Key_value_storage_impl::sync_to_storage()
{
    try {
        storage->SyncToStorage();
        // The daemon back end answers a failed sync with an error code, not
        // an exception: a flush that did not reach the medium is a failure.
        return error_free();
    } catch (const ara::per::ExceptionLogicError& error) {
        OZ_DM_LOG_ERROR(std::string("Key_value_storage_impl::sync_to_storage: ara::per::ExceptionLogicError exception "
                                    "has been thrown: ") +
                        error.what());
    } catch (const ara::per::ExceptionStorageLocationNotFound& error) {
        OZ_DM_LOG_ERROR(std::string("Key_value_storage_impl::sync_to_storage: "
                                    "ara::per::ExceptionStorageLocationNotFound exception has been thrown: ") +
                        error.what());
    } catch (const ara::per::ExceptionPhysicalStorageError& error) {
        OZ_DM_LOG_ERROR(std::string("Key_value_storage_impl::sync_to_storage: "
                                    "ara::per::ExceptionPhysicalStorageError exception has been thrown: ") +
                        error.what());
    }
    return false;
}

std::vector<std::string> Key_value_storage_impl::get_all_keys()
{
    try {
        return storage->GetAllKeys();
    } catch (const ara::per::ExceptionPhysicalStorageError& error) {
        OZ_DM_LOG_ERROR(std::string("Key_value_storage_impl::get_all_keys: ara::per::ExceptionPhysicalStorageError "
                                    "exception has been thrown: ") +
                        error.what());
    } catch (...) {
        OZ_DM_LOG_ERROR("Key_value_storage_impl::get_all_keys: Caught an unknown exception");
    }
    return {};
}

bool Key_value_storage_impl::ext_is_read_only()
{
    try {
        return storage->ExtIsReadOnly();
    } catch (const ara::per::ExceptionLogicError& error) {
        OZ_DM_LOG_ERROR(std::string("Key_value_storage_impl::ext_is_read_only: ara::per::ExceptionLogicError "
                                    "exception has been thrown: ") +
                        error.what());
    } catch (...) {
        OZ_DM_LOG_ERROR("Key_value_storage_impl::ext_is_read_only: Caught an unknown exception");
    }
    return false;
}

} // namespace oz::dm::foundation::persistency
