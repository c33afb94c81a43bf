#pragma once

#include <stdexcept>
#include <string>

namespace ara::phm::exception {

// A text that is no health message.
class Serialization_error : public std::runtime_error {
public:
    explicit Serialization_error(const std::string& text) : std::runtime_error(text) {}
};

} // namespace ara::phm::exception
