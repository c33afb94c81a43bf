#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace oz::com {

// Root of the middleware's infrastructure failures. Destructors are defined
// inside libcomrt so that the type information exists once and a failure raised
// in one library is caught by type in another.
class Infrastructure_exception : public std::logic_error {
public:
    explicit Infrastructure_exception(const std::string& message);
    explicit Infrastructure_exception(const char* message);
    Infrastructure_exception(const Infrastructure_exception&) = default;
    Infrastructure_exception& operator=(const Infrastructure_exception&) = default;
    ~Infrastructure_exception() override;
};

class Invalid_argument_exception : public Infrastructure_exception {
public:
    explicit Invalid_argument_exception(const std::string& message);
    explicit Invalid_argument_exception(const char* message);
    Invalid_argument_exception(const Invalid_argument_exception&) = default;
    Invalid_argument_exception& operator=(const Invalid_argument_exception&) = default;
    ~Invalid_argument_exception() override;
};

class Illegal_state_exception : public Infrastructure_exception {
public:
    explicit Illegal_state_exception(const std::string& message);
    explicit Illegal_state_exception(const char* message);
    Illegal_state_exception(const Illegal_state_exception&) = default;
    Illegal_state_exception& operator=(const Illegal_state_exception&) = default;
    ~Illegal_state_exception() override;
};

class Service_not_available_exception : public Infrastructure_exception {
public:
    explicit Service_not_available_exception(const std::string& message);
    explicit Service_not_available_exception(const char* message);
    Service_not_available_exception(const Service_not_available_exception&) = default;
    Service_not_available_exception& operator=(const Service_not_available_exception&) = default;
    ~Service_not_available_exception() override;
};

// Carries the method result code that the failed call ended with.
class Transport_exception : public Infrastructure_exception {
public:
    Transport_exception(const std::string& message, std::uint8_t code);
    Transport_exception(const char* message, std::uint8_t code);
    Transport_exception(const Transport_exception&) = default;
    Transport_exception& operator=(const Transport_exception&) = default;
    ~Transport_exception() override;

    std::uint8_t code() const noexcept { return code_; }

private:
    std::uint8_t code_;
};

// "Exception: " followed by what(); never throws.
std::string exception_message(const std::exception& e) noexcept;

// The text of the first overload for a stored std::exception. Any other stored
// object leaves as the rethrown exception; an empty pointer throws
// std::invalid_argument.
std::string exception_message(std::exception_ptr p);

} // namespace oz::com
