/*
 * Turns the keys of one storage into file paths and opens accessors on those paths. The
 * constructor copies the configured map, and every later operation resolves its key through
 * get_path() on that copy. Problems are not thrown from here: a failed opening shows in the state
 * of the returned accessor, and a failed deletion becomes a warning.
 */
#include "file_proxy_factory_impl.h"

#include <cstdio>

#include "ara/log/logger.h"
#include "configuration_helper/client_configuration_manager.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/logger.h"
#include "log_action.h"
#include "read_accessor_impl.h"
#include "read_write_accessor_impl.h"
#include "write_accessor_impl.h"

namespace ara::per {

using Mode = BasicOperations::OpenMode;

FileProxyAccessorFactory::~FileProxyAccessorFactory() = default;

std::unique_ptr<FileProxyAccessorFactory> CreateFileAccessorFactory(const std::string& storage)
{
    return std::make_unique<FileProxyFactoryImpl>(storage);
}

FileProxyFactoryImpl::FileProxyFactoryImpl(const std::string& storage)
    : m_storage(storage),
      m_paths(configuration_helper::ClientConfigurationManager::get_instance().get_fileproxy_mapping(storage))
{
    // Logged in the body, after the members are initialised, because log() reads m_storage.
    log("FileProxyFactoryImpl", "");
}

void FileProxyFactoryImpl::log(const char* operation, const std::string& key) const
{
    log_action("FileProxyFactory", m_storage, operation, key);
}

std::string FileProxyFactoryImpl::get_path(const std::string& key) const
{
    const auto found = m_paths.find(key);
    return found == m_paths.end() ? std::string() : found->second;
}

std::vector<std::string> FileProxyFactoryImpl::GetAllKeys() const
{
    log("GetAllKeys", "");
    std::vector<std::string> keys;
    keys.reserve(m_paths.size());
    // A std::map iterates in key order, so the result is sorted whatever the order in the
    // configuration.
    for (const auto& [key, path] : m_paths) {
        keys.push_back(key);
    }
    return keys;
}

bool FileProxyFactoryImpl::HasKey(const std::string& key)
{
    log("HasKey", key);
    const auto path = get_path(key);
    // Being configured is not enough: a key whose file does not exist yet gives false.
    return !path.empty() && configuration_helper::file_exists(path);
}

void FileProxyFactoryImpl::DeleteKey(const std::string& key)
{
    log("DeleteKey", key);
    const auto path = get_path(key);
    // A key that is not configured also ends here: its path is empty, std::remove() fails and the
    // warning is written.
    if (std::remove(path.c_str()) != 0) {
        configuration_helper::get_logger().LogWarn() << "failed to remove " << path;
    }
}

std::unique_ptr<ReadWriteAccessor> FileProxyFactoryImpl::CreateRWAccess(const std::string& key, Mode mode)
{
    log("CreateRWAccess", key);
    // The pointer is never null, even when the file could not be opened, so callers must check
    // good() or fail().
    return std::make_unique<ReadWriteAccessorImpl>(get_path(key), mode);
}

std::unique_ptr<ReadWriteAccessor> FileProxyFactoryImpl::CreateRWAccess(const std::string& key)
{
    log("CreateRWAccess", key);
    // The two-argument form logs again, so one call through this shortcut writes two info lines.
    // The read and write shortcuts behave the same way.
    return CreateRWAccess(key, Mode::in | Mode::out);
}

std::unique_ptr<ReadAccessor> FileProxyFactoryImpl::CreateReadAccess(const std::string& key, Mode mode)
{
    log("CreateReadAccess", key);
    return std::make_unique<ReadAccessorImpl>(get_path(key), mode);
}

std::unique_ptr<ReadAccessor> FileProxyFactoryImpl::CreateReadAccess(const std::string& key)
{
    log("CreateReadAccess", key);
    return CreateReadAccess(key, Mode::in);
}

std::unique_ptr<WriteAccessor> FileProxyFactoryImpl::CreateWriteAccess(const std::string& key, Mode mode)
{
    log("CreateWriteAccess", key);
    return std::make_unique<WriteAccessorImpl>(get_path(key), mode);
}

std::unique_ptr<WriteAccessor> FileProxyFactoryImpl::CreateWriteAccess(const std::string& key)
{
    log("CreateWriteAccess", key);
    return CreateWriteAccess(key, Mode::out);
}

} // namespace ara::per
