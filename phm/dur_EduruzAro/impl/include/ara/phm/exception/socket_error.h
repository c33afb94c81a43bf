#pragma once

#include <stdexcept>
#include <string>

namespace ara::phm::exception {

// A failed step of the health socket; the text names the step and, where a
// system call failed, its error text.
class Socket_error : public std::runtime_error {
public:
    explicit Socket_error(const char* text) : std::runtime_error(text) {}
    explicit Socket_error(const std::string& text) : std::runtime_error(text) {}
};

} // namespace ara::phm::exception
