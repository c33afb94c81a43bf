#pragma once

#include <exception>
#include <string>

namespace ara::per {

// The three error kinds of the key-value storage: misuse of the API, a failed
// or refused storage operation, and a storage file that does not exist.
class ExceptionLogicError : public std::exception {
public:
    explicit ExceptionLogicError(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class ExceptionPhysicalStorageError : public std::exception {
public:
    explicit ExceptionPhysicalStorageError(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class ExceptionStorageLocationNotFound : public std::exception {
public:
    explicit ExceptionStorageLocationNotFound(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

} // namespace ara::per
