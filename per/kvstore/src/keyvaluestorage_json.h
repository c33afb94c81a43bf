#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ara/per/key_value_storage_backend.h"
#include "ara/per/kvs_type.h"

namespace ara::per {

// Throws ExceptionStorageLocationNotFound when nothing exists at the path:
// storage files are never created by the library.
void check_database(const std::string& path);

// One storage in one key-value JSON file, held in memory: the constructor
// reads the file, syncToLocalStorage writes the whole image back when
// something changed.
class KeyValueStorageJson : public KeyValueStorageBase::Impl {
public:
    explicit KeyValueStorageJson(std::string path);

    bool isReadOnly() const override;
    std::vector<std::string> getAllKeys() const override;
    bool hasKey(const std::string& key) const override;
    KvsType getValue(const std::string& key) const override;
    void setValue(const std::string& key, const KvsType& value) override;
    void removeKey(const std::string& key) override;
    void removeAllKeys() override;
    void syncToLocalStorage() override;
    bool ExtIsReadOnly() const override;
    std::uint8_t ExtGetErrorCode() const override;
    ~KeyValueStorageJson() override;

private:
    bool m_changed = false;
    std::string m_path;
    bool m_read_only = false;
    // Storage order: file order, then new keys in the order they were added.
    std::list<std::shared_ptr<KvsType>> m_entries;
    // Per key the value it names (the last of duplicates from the file).
    std::map<std::string, std::shared_ptr<KvsType>> m_index;
};

} // namespace ara::per
