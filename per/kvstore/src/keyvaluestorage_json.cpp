/*
 * Keeps a key-value JSON file in memory as a list of shared values in storage order, plus a map
 * from key to value that points at the same objects. Opening fills both from the file, and reads
 * and edits then work on memory alone. Edits must update list and map together and set the changed
 * flag, which decides whether a sync rewrites the file.
 */
#include "keyvaluestorage_json.h"

#include <fstream>
#include <system_error>

#include "ara/per/exceptions.h"
#include "configuration_helper/file_system.h"
#include "durable_file.h"
#include "json_parser.h"
#include "kvs_log.h"

namespace ara::per {

void check_database(const std::string& path)
{
    if (!configuration_helper::file_exists(path)) {
        throw ExceptionStorageLocationNotFound(KVS_LOCATION("check_database") + "() Datatabase requested: " + path +
                                               " is not found and will not be created (PSE51 requirement). Please "
                                               "create an " +
                                               "empty file to the wanted location.");
    }
}

KeyValueStorageJson::KeyValueStorageJson(std::string path)
    : m_path(std::move(path)), m_read_only(!configuration_helper::is_writable(m_path))
{
    // Runs before the replacement test, so a missing file throws instead of being logged as
    // read-only.
    check_database(m_path);
    // A change that could never be written would only fail at every sync:
    // such a storage opens read-only, and says why.
    if (!m_read_only) {
        if (const auto problem = detail::replacement_problem(m_path); !problem.empty()) {
            m_read_only = true;
            detail::log_warn("KeyValueStorageJson: " + m_path + " opens read-only: " + problem);
        }
    }
    // The stream is not tested here: for a file that cannot be read, the parser throws
    // ExceptionPhysicalStorageError.
    std::ifstream file(m_path);
    m_entries = JsonParser::parseKvsJson(file);
    // Later duplicates overwrite earlier ones in the index only: with k=1 then k=2 in the file,
    // getValue gives 2 while getAllKeys lists k twice.
    for (const auto& value : m_entries) {
        m_index[value->GetKey()] = value;
    }
}

KeyValueStorageJson::~KeyValueStorageJson() = default;

bool KeyValueStorageJson::isReadOnly() const { return m_read_only; }

std::vector<std::string> KeyValueStorageJson::getAllKeys() const
{
    std::vector<std::string> keys;
    keys.reserve(m_entries.size());
    for (const auto& value : m_entries) {
        keys.push_back(value->GetKey());
    }
    return keys;
}

bool KeyValueStorageJson::hasKey(const std::string& key) const { return m_index.contains(key); }

KvsType KeyValueStorageJson::getValue(const std::string& key) const
{
    const auto found = m_index.find(key);
    // An absent key gives a default value with status kNotFound, not an exception.
    return found == m_index.end() ? KvsType() : *found->second;
}

void KeyValueStorageJson::setValue(const std::string& key, const KvsType& value)
{
    m_changed = true;
    // An existing key is overwritten in place, so it keeps its position in the list and the index
    // stays valid.
    const auto found = m_index.find(key);
    if (found == m_index.end()) {
        auto stored = std::make_shared<KvsType>(value);
        stored->SetKey(key);
        m_index.emplace(key, stored);
        m_entries.push_back(std::move(stored));
        return;
    }
    *found->second = value;
    // The assignment also brought in the key of the new value, so the key is set again afterwards.
    found->second->SetKey(key);
}

void KeyValueStorageJson::removeKey(const std::string& key)
{
    const auto found = m_index.find(key);
    if (found == m_index.end()) {
        return;
    }
    m_changed = true;
    // Matches by object, not by key, so an earlier duplicate from the file stays in the list and
    // is still written, though hasKey no longer finds it.
    const KvsType* named = found->second.get();
    m_entries.remove_if([named](const std::shared_ptr<KvsType>& value) { return value.get() == named; });
    m_index.erase(found);
}

void KeyValueStorageJson::removeAllKeys()
{
    // Set even if the storage was already empty: an empty file becomes "[]" at the next sync.
    m_changed = true;
    m_index.clear();
    m_entries.clear();
}

void KeyValueStorageJson::syncToLocalStorage()
{
    if (!m_changed) {
        return;
    }
    // The file may have been deleted since opening, and a sync must not recreate it.
    check_database(m_path);
    // The whole text is built before the file is touched, and the file is
    // replaced as a whole: a failure or a crash leaves the previous content.
    const std::string text = JsonParser::render_kvs_json(m_entries);
    try {
        detail::replace_file_content(m_path, text);
    } catch (const std::system_error& e) {
        throw ExceptionPhysicalStorageError(KVS_LOCATION("syncToLocalStorage") +
                                            "() : writing kvs object to the storage failed: " + e.what());
    }
    // Reached only after a successful write, so after any exception the change stays pending for
    // the next sync.
    m_changed = false;
}

bool KeyValueStorageJson::ExtIsReadOnly() const { return isReadOnly(); }

std::uint8_t KeyValueStorageJson::ExtGetErrorCode() const { return 0; }

} // namespace ara::per
