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

// How often `fragment` occurs in `text` (overlapping occurrences count).
inline std::size_t occurrences(const std::string& text, const std::string& fragment)
{
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace nx::testing
