/*
 * Puts a uniform front on interchangeable storage backends: a call is logged, checked for a
 * backend and forwarded, and failures are turned into what the caller is promised. GetValue,
 * HasKey and the two remove operations log a failure and return normally, while SetValue,
 * SyncToStorage and GetAllKeys throw. The backend pointer is null after a move, so the operations
 * test it before use. Changes may live in memory until a sync, which the destructor and move
 * assignment therefore perform for a writable backend.
 */
#include "ara/per/key_value_storage.h"

#include "ara/per/key_value_storage_backend.h"
#include "kvs_log.h"

namespace ara::per {

namespace {

// The line is passed in by the caller, since __LINE__ used here would name this helper and not the
// operation that failed.
std::string no_backend_text(int line, const char* operation)
{
    return detail::location(__FILE__, line, operation) +
        "() Implementation is a nullptr. Using invalid object after std::move?";
}

} // namespace

void logAction(const std::string& name, const char* action, const std::string& information)
{
    detail::log_info("KeyValueStorage(" + name + ")." + action + "(" + information + ")");
}

// A null backend is not refused here; it shows up at the first operation.
KeyValueStorageBase::KeyValueStorageBase(std::string name, std::shared_ptr<Impl> backend)
    : m_backend(std::move(backend)), m_name(std::make_shared<std::string>(std::move(name)))
{
    logAction(*m_name, "KeyValueStorageBase", "");
}

// The backend is moved but the name is shared, because the methods dereference m_name for logging
// before they look at the backend. Moving the name as well would make a call on the moved-from
// object dereference null.
KeyValueStorageBase::KeyValueStorageBase(KeyValueStorageBase&& other) noexcept
    : m_backend(std::move(other.m_backend)), m_name(other.m_name)
{}

KeyValueStorageBase& KeyValueStorageBase::operator=(KeyValueStorageBase&& other) noexcept
{
    // Assigning an object to itself changes nothing and triggers no sync.
    if (this != &other) {
        // The former backend may hold changes only in memory (JSON file):
        // make them durable as the destructor would, instead of dropping them.
        finish_backend();
        m_backend = std::move(other.m_backend);
        m_name = other.m_name;
    }
    return *this;
}

// Runs in the destructor and in a noexcept assignment, where an escaping exception would end the
// program, so all of them are swallowed. A caller who needs to know whether the data was stored
// has to call SyncToStorage first.
void KeyValueStorageBase::finish_backend() noexcept
{
    try {
        if (m_backend && !m_backend->isReadOnly()) {
            m_backend->syncToLocalStorage();
        }
    } catch (const std::exception& e) {
        // Building the message allocates and can throw as well, hence the inner try.
        try {
            detail::log_warn(std::string("KeyValueStorageBase::~KeyValueStorageBase() got exception: ") + e.what());
        } catch (...) {}
    } catch (...) {}
}

KeyValueStorageBase::~KeyValueStorageBase()
{
    try {
        logAction(m_name ? *m_name : std::string(), "~KeyValueStorageBase", "");
    } catch (...) {}
    // Has to come before the reset below, because without a backend there is nothing left to sync.
    finish_backend();
    m_name.reset();
    m_backend.reset();
}

// A missing backend and a failing one both give a default-constructed value, so the caller learns
// of the failure from the value's status and not from an exception.
KvsType KeyValueStorageBase::GetValue(const std::string& key) const
{
    logAction(*m_name, "GetValue", key);
    if (!m_backend) {
        detail::log_error(no_backend_text(__LINE__, "GetValue"));
        return KvsType();
    }
    try {
        return m_backend->getValue(key);
    } catch (const std::exception& e) {
        detail::log_warn("KeyValueStorageBase::GetValue(" + key + ") got exception: " + e.what());
        return KvsType();
    }
}

// False means either that the key is absent or that the lookup failed; only the log tells them
// apart.
bool KeyValueStorageBase::HasKey(const std::string& key) const
{
    logAction(*m_name, "HasKey", key);
    if (!m_backend) {
        detail::log_error(no_backend_text(__LINE__, "HasKey"));
        return false;
    }
    try {
        return m_backend->hasKey(key);
    } catch (const std::exception& e) {
        detail::log_warn("KeyValueStorage(" + *m_name + ").HasKey(" + key + ") got exception: " + e.what());
        return false;
    }
}

void KeyValueStorageBase::SetValue(const std::string& key, const KvsType& value)
{
    logAction(*m_name, "SetValue", key);
    if (!m_backend) {
        const auto text = no_backend_text(__LINE__, "SetValue");
        detail::log_warn(text);
        throw ExceptionLogicError(text);
    }
    // Tested outside the try block, so the logic error reaches the caller with its own type, and
    // ahead of the read-only test.
    if (key.empty()) {
        const std::string text = "Cannot execute SetValue(): key is empty.";
        detail::log_warn(text);
        throw ExceptionLogicError(text);
    }
    try {
        if (m_backend->isReadOnly()) {
            const std::string text = "Cannot execute SetValue(): database is read only.";
            detail::log_warn(text);
            // Caught by the handler below, which logs again and throws a new exception with the
            // prefix added: "KeyValueStorageBase::SetValue(k) got exception: Cannot execute
            // SetValue(): database is read only."
            throw ExceptionPhysicalStorageError(text);
        }
        m_backend->setValue(key, value);
    } catch (const std::exception& e) {
        const std::string text = "KeyValueStorageBase::SetValue(" + key + ") got exception: " + e.what();
        detail::log_warn(text);
        throw ExceptionPhysicalStorageError(text);
    }
}

// Returns normally even when nothing was removed: a missing backend, a read-only one and a failing
// one are just logged.
void KeyValueStorageBase::RemoveKey(const std::string& key)
{
    logAction(*m_name, "RemoveKey", key);
    if (!m_backend) {
        detail::log_warn(no_backend_text(__LINE__, "RemoveKey"));
        return;
    }
    try {
        if (m_backend->isReadOnly()) {
            detail::log_warn("RemoveKey() cannot remove key: " + key + ". database is read only");
            return;
        }
        m_backend->removeKey(key);
    } catch (const std::exception& e) {
        detail::log_warn("KeyValueStorageBase::RemoveKey(" + key + ") got exception: " + e.what());
    }
}

void KeyValueStorageBase::RemoveAllKeys()
{
    logAction(*m_name, "RemoveAllKeys", "");
    if (!m_backend) {
        detail::log_error(no_backend_text(__LINE__, "RemoveAllKeys"));
        return;
    }
    try {
        if (m_backend->isReadOnly()) {
            detail::log_warn("RemoveAllKeys cannot remove any key. database is read only");
            return;
        }
        m_backend->removeAllKeys();
    } catch (const std::exception& e) {
        detail::log_warn(std::string("KeyValueStorageBase::RemoveAllKey() got exception: ") + e.what());
    }
}

void KeyValueStorageBase::SyncToStorage() const
{
    logAction(*m_name, "SyncToStorage", "");
    if (!m_backend) {
        const auto text = no_backend_text(__LINE__, "SyncToStorage");
        detail::log_error(text);
        throw ExceptionLogicError(text);
    }
    try {
        // Nothing can have changed in a read-only storage, so this counts as success and logs no
        // warning.
        if (m_backend->isReadOnly()) {
            return;
        }
        m_backend->syncToLocalStorage();
    } catch (const ExceptionStorageLocationNotFound& e) {
        // Must stand before the general handler, which would otherwise turn it into
        // ExceptionPhysicalStorageError; rethrowing keeps the type, so a caller can tell a missing
        // location from a failed write.
        detail::log_error(std::string("SyncToStorage() got exception: ") + e.what());
        throw;
    } catch (const std::exception& e) {
        const std::string text = std::string("KeyValueStorageBase::SyncToStorage() got exception: ") + e.what();
        detail::log_error(text);
        throw ExceptionPhysicalStorageError(text);
    }
}

// Throws on failure, so an empty result means an empty storage and cannot hide an error.
std::vector<std::string> KeyValueStorageBase::GetAllKeys() const
{
    logAction(*m_name, "GetAllKeys", "");
    if (!m_backend) {
        const auto text = no_backend_text(__LINE__, "GetAllKeys");
        detail::log_error(text);
        throw ExceptionLogicError(text);
    }
    try {
        return m_backend->getAllKeys();
    } catch (const std::exception& e) {
        const std::string text = std::string("KeyValueStorageBase::GetAllKeys() got exception: ") + e.what();
        detail::log_error(text);
        throw ExceptionPhysicalStorageError(text);
    }
}

bool KeyValueStorageBase::ExtIsReadOnly() const
{
    logAction(*m_name, "ExtIsReadOnly", "");
    if (!m_backend) {
        const auto text = no_backend_text(__LINE__, "ExtIsReadOnly");
        detail::log_error(text);
        throw ExceptionLogicError(text);
    }
    // Not wrapped in a try block, so an exception of the backend passes through with its own type.
    return m_backend->ExtIsReadOnly();
}

std::uint8_t KeyValueStorageBase::ExtGetErrorCode() const
{
    logAction(*m_name, "ExtGetErrorCode", "");
    if (!m_backend) {
        const auto text = no_backend_text(__LINE__, "ExtGetErrorCode");
        detail::log_error(text);
        throw ExceptionLogicError(text);
    }
    return m_backend->ExtGetErrorCode();
}

// create runs before the base is constructed, so a failure to open leaves the constructor as it
// is, and no base destructor runs to log or sync.
KeyValueStorage::KeyValueStorage(const std::string& name) : KeyValueStorageBase(name, create(name)) {}

KeyValueStorage::~KeyValueStorage() = default;

} // namespace ara::per
