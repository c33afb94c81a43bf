#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ara/per/exceptions.h"
#include "ara/per/kvs_type.h"

namespace ara::per {

// Operations shared by every key-value storage: each logs the call, guards
// against a moved-from object, a read-only storage and an empty key, and
// forwards to the backend chosen when the storage was opened.
class KeyValueStorageBase {
public:
    // Backend interface; see key_value_storage_backend.h.
    class Impl;

    KeyValueStorageBase(std::string name, std::shared_ptr<Impl> backend);
    KeyValueStorageBase(KeyValueStorageBase&& other) noexcept;
    // Makes the target's pending changes durable before it takes over.
    KeyValueStorageBase& operator=(KeyValueStorageBase&& other) noexcept;
    KeyValueStorageBase(const KeyValueStorageBase&) = delete;
    KeyValueStorageBase& operator=(const KeyValueStorageBase&) = delete;
    // Makes pending changes durable unless the storage is read-only; never throws.
    virtual ~KeyValueStorageBase();

    // An absent key or a failed read gives a value whose status says so.
    KvsType GetValue(const std::string& key) const;
    bool HasKey(const std::string& key) const;
    void SetValue(const std::string& key, const KvsType& value);
    void RemoveKey(const std::string& key);
    void RemoveAllKeys();
    void SyncToStorage() const;
    std::vector<std::string> GetAllKeys() const;
    bool ExtIsReadOnly() const;
    // 0 when the last exchange with the storage went well.
    std::uint8_t ExtGetErrorCode() const;

private:
    void finish_backend() noexcept;

    std::shared_ptr<Impl> m_backend;
    std::shared_ptr<std::string> m_name;
};

class KeyValueStorage : public KeyValueStorageBase {
public:
    // Opens the storage of that name with the backend that the process's
    // persistency client configuration selects.
    explicit KeyValueStorage(const std::string& name);
    KeyValueStorage(KeyValueStorage&& other) noexcept = default;
    KeyValueStorage& operator=(KeyValueStorage&& other) noexcept = default;
    ~KeyValueStorage() override;
};

// The backend serving the storage of that name.
std::shared_ptr<KeyValueStorageBase::Impl> create(const std::string& name);

// One info line: "KeyValueStorage(<name>).<action>(<information>)".
void logAction(const std::string& name, const char* action, const std::string& information);

} // namespace ara::per
