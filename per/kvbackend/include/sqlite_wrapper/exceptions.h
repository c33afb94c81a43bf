#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace sqlite_wrapper {

// Any SQLite failure that does not mean a damaged database file.
class ExceptionPhysicalStorageError : public std::exception {
public:
    explicit ExceptionPhysicalStorageError(const std::string& text) : error(text) {}
    ~ExceptionPhysicalStorageError() override = default;
    const char* what() const noexcept override { return error.what(); }

private:
    std::runtime_error error;
};

// The database file is damaged (corrupt, or not a database at all); the text
// is the SQLite result code in decimal.
class ExceptionDatabaseInvalid : public std::exception {
public:
    explicit ExceptionDatabaseInvalid(const std::string& text) : error(text) {}
    ~ExceptionDatabaseInvalid() override = default;
    const char* what() const noexcept override { return error.what(); }

private:
    std::runtime_error error;
};

} // namespace sqlite_wrapper
