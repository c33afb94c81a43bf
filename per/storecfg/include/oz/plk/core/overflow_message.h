#pragma once

#include <sstream>
#include <string>

namespace oz::plk::core::detail {

// Text of a failed checked numeric cast: "Casting value '<value>' would
// overflow", the value printed as an output stream prints T.
template <typename T>
std::string get_overflow_message(T value)
{
    std::ostringstream text;
    text << "Casting value '" << value << "' would overflow";
    return text.str();
}

} // namespace oz::plk::core::detail
