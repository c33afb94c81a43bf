#pragma once

// Byte helpers of the discovery tests: hex texts to bytes and back, and a
// message read from bytes the way the receiver reads a datagram.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace sd_test {

// "00 15 06" or "001506" to bytes.
inline std::string bytes(const std::string& hex)
{
    std::string out;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string hex(const std::string& data)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

template <typename T>
std::string written(const T& item)
{
    std::ostringstream out;
    out << item;
    return out.str();
}

struct Parsed {
    explicit Parsed(const std::string& datagram) : message(datagram.size()), in(datagram)
    {
        in >> message;
    }
    bool usable() const
    {
        return message.getSomeIP().isValid() && message.getSomeIP_SD().isValid() && in.good();
    }
    Wexa::ServiceDiscovery::SOME_IP_SD_Header message;
    std::istringstream in;
};

}  // namespace sd_test
