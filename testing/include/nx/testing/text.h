#pragma once

// Taking apart what a peer or a program printed.

#include <sstream>
#include <string>
#include <vector>

namespace nx::testing {

// The parts between separators; a trailing separator adds no empty part.
inline std::vector<std::string> split(const std::string& text, char separator = '\n')
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

} // namespace nx::testing
