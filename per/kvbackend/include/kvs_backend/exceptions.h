#pragma once

#include <stdexcept>

namespace kvs_backend {

class ExceptionPhysicalStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database file is damaged; the owner of the file deletes and recreates it.
class ExceptionDatabaseInvalid : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ExceptionCannotCreateDatabase : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ExceptionStorageLocationNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ExceptionLogicError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kvs_backend
