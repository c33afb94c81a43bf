#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ara/per/key_value_storage.h"
#include "ara/per/kvs_type.h"

namespace ara::per {

// What a storage backend (JSON file, SQLite database, persistency daemon)
// offers. Backends report failures by throwing exceptions derived from
// std::exception; KeyValueStorageBase decides what the application sees.
class KeyValueStorageBase::Impl {
public:
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    virtual bool isReadOnly() const = 0;
    virtual std::vector<std::string> getAllKeys() const = 0;
    virtual bool hasKey(const std::string& key) const = 0;
    // The default KvsType (status kNotFound) for an absent key.
    virtual KvsType getValue(const std::string& key) const = 0;
    virtual void setValue(const std::string& key, const KvsType& value) = 0;
    virtual void removeKey(const std::string& key) = 0;
    virtual void removeAllKeys() = 0;
    // Makes pending changes durable.
    virtual void syncToLocalStorage() = 0;
    virtual bool ExtIsReadOnly() const = 0;
    virtual std::uint8_t ExtGetErrorCode() const = 0;
    // No backend destructor synchronises.
    virtual ~Impl() = default;
};

} // namespace ara::per
