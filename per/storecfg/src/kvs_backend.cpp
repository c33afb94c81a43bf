/*
 * Writes a Kvs_backend value to a stream as its lower-case name, or raises std::out_of_range.
 */
#include "configuration_helper/kvs_backend.h"

#include <ostream>
#include <stdexcept>

namespace configuration_helper {

std::ostream& operator<<(std::ostream& out, const Kvs_backend& backend)
{
    switch (backend) {
    case Kvs_backend::none:
        return out << "none";
    case Kvs_backend::json:
        return out << "json";
    case Kvs_backend::sqlite:
        return out << "sqlite";
    case Kvs_backend::daemon:
        return out << "daemon";
    }
    // Reached by a value that no case names, before anything is written to the stream.
    throw std::out_of_range("Kvs_backend value " + std::to_string(static_cast<unsigned>(backend)) + " has no text");
}

} // namespace configuration_helper
