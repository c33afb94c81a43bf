#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ara/per/basic_operations.h"
#include "ara/per/read_accessor.h"
#include "ara/per/read_write_accessor.h"
#include "ara/per/write_accessor.h"

namespace ara::per {

// Access to the files of one file storage: the client configuration maps
// each key of the storage to a file path. Accessors are returned even for an
// unknown key or a file that cannot be opened; they are then in the fail
// state.
class FileProxyAccessorFactory {
public:
    virtual ~FileProxyAccessorFactory();

    // Every configured key in ascending order, whether its file exists or not.
    virtual std::vector<std::string> GetAllKeys() const = 0;
    // Removes the key's file; a failure is logged only.
    virtual void DeleteKey(const std::string& key) = 0;
    // The key is configured and its file exists.
    virtual bool HasKey(const std::string& key) = 0;
    virtual std::unique_ptr<ReadWriteAccessor> CreateRWAccess(const std::string& key,
                                                              BasicOperations::OpenMode mode) = 0;
    // in | out: the file must exist.
    virtual std::unique_ptr<ReadWriteAccessor> CreateRWAccess(const std::string& key) = 0;
    virtual std::unique_ptr<ReadAccessor> CreateReadAccess(const std::string& key, BasicOperations::OpenMode mode) = 0;
    virtual std::unique_ptr<ReadAccessor> CreateReadAccess(const std::string& key) = 0;
    virtual std::unique_ptr<WriteAccessor> CreateWriteAccess(const std::string& key,
                                                             BasicOperations::OpenMode mode) = 0;
    // out: truncates.
    virtual std::unique_ptr<WriteAccessor> CreateWriteAccess(const std::string& key) = 0;
};

// A factory for the named file storage; an unknown storage has no keys.
std::unique_ptr<FileProxyAccessorFactory> CreateFileAccessorFactory(const std::string& storage);

} // namespace ara::per
