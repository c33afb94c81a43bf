/*
 * Throws the cursor's errors: a null destination is an invalid argument, leaving the data is out
 * of range.
 */
#include "oz/com/read_buffer.h"

#include <stdexcept>

namespace oz::com::detail {

void throw_null_destination() { throw std::invalid_argument("destination cannot be NULL"); }

void throw_read_beyond_end() { throw std::out_of_range("Read beyond the end of the data buffer"); }

void throw_seek_beyond_end() { throw std::out_of_range("Seek beyond the end of the data buffer"); }

} // namespace oz::com::detail
