#pragma once

// The exceptions of the REST stack. Every kind derives from RestException
// first and from one standard exception second, so a handler may catch a
// failure as RestException, as the kind, or as the standard base.

#include <stdexcept>
#include <string>

#include "ara/rest/error_code.h"

namespace ara::rest {

// Abstract: the destructor is pure (and defined), so no RestException exists
// on its own, only as part of one of the kinds below.
class RestException {
public:
    virtual ~RestException() = 0;

protected:
    RestException() = default;
    RestException(const RestException&) = default;
    RestException& operator=(const RestException&) = default;
};

class LogicException : public RestException, public std::logic_error {
public:
    explicit LogicException(const std::string& message) : std::logic_error(message) {}
    explicit LogicException(const char* message) : std::logic_error(message) {}
};

class InvalidArgumentException : public RestException, public std::invalid_argument {
public:
    explicit InvalidArgumentException(const std::string& message) : std::invalid_argument(message) {}
    explicit InvalidArgumentException(const char* message) : std::invalid_argument(message) {}
};

class ConfigurationException : public RestException, public std::logic_error {
public:
    explicit ConfigurationException(const std::string& message) : std::logic_error(message) {}
    explicit ConfigurationException(const char* message) : std::logic_error(message) {}
};

class DataModelException : public RestException, public std::logic_error {
public:
    explicit DataModelException(const std::string& message) : std::logic_error(message) {}
    explicit DataModelException(const char* message) : std::logic_error(message) {}
};

class SerializationException : public RestException, public std::runtime_error {
public:
    explicit SerializationException(const std::string& message) : std::runtime_error(message) {}
    explicit SerializationException(const char* message) : std::runtime_error(message) {}
};

// Carries the network code beside the message, so that whoever catches it
// can hand the code on as a std::error_code (make_error_code).
class NetworkException : public RestException, public std::runtime_error {
public:
    NetworkException(const std::string& message, NetworkErrorCode code) : std::runtime_error(message), m_code(code) {}
    NetworkException(const char* message, NetworkErrorCode code) : std::runtime_error(message), m_code(code) {}
    NetworkErrorCode GetCode() const noexcept { return m_code; }

private:
    NetworkErrorCode m_code;
};

class CryptoException : public RestException, public std::runtime_error {
public:
    CryptoException(const std::string& message, CryptoErrorCode code) : std::runtime_error(message), m_code(code) {}
    CryptoException(const char* message, CryptoErrorCode code) : std::runtime_error(message), m_code(code) {}
    CryptoErrorCode GetCode() const noexcept { return m_code; }

private:
    CryptoErrorCode m_code;
};

} // namespace ara::rest
