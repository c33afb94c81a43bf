#pragma once

#include <map>
#include <string>

#include "ara/per/file_proxy_accessor_factory.h"

namespace ara::per {

// Works on a snapshot of the storage's key-to-path map taken when the
// factory is made.
class FileProxyFactoryImpl : public FileProxyAccessorFactory {
public:
    explicit FileProxyFactoryImpl(const std::string& storage);

    // The configured path; empty for a key that is not configured.
    std::string get_path(const std::string& key) const;

    std::vector<std::string> GetAllKeys() const override;
    void DeleteKey(const std::string& key) override;
    bool HasKey(const std::string& key) override;
    std::unique_ptr<ReadWriteAccessor> CreateRWAccess(const std::string& key, BasicOperations::OpenMode mode) override;
    std::unique_ptr<ReadWriteAccessor> CreateRWAccess(const std::string& key) override;
    std::unique_ptr<ReadAccessor> CreateReadAccess(const std::string& key, BasicOperations::OpenMode mode) override;
    std::unique_ptr<ReadAccessor> CreateReadAccess(const std::string& key) override;
    std::unique_ptr<WriteAccessor> CreateWriteAccess(const std::string& key, BasicOperations::OpenMode mode) override;
    std::unique_ptr<WriteAccessor> CreateWriteAccess(const std::string& key) override;

private:
    void log(const char* operation, const std::string& key) const;

    std::string m_storage;
    std::map<std::string, std::string> m_paths;
};

} // namespace ara::per
