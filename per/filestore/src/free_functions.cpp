/*
 * Forwards the free functions to accessor members; endl writes one line feed and then flushes
 * through the manipulator operator.
 */
#include "ara/per/read_accessor.h"
#include "ara/per/write_accessor.h"

namespace ara::per {

WriteAccessor& flush(WriteAccessor& accessor) { return accessor.flush(); }

WriteAccessor& endl(WriteAccessor& accessor)
{
    accessor << std::string("\n");
    return accessor << &ara::per::flush;
}

ReadAccessor& getline(ReadAccessor& accessor, std::string& line, char delimiter)
{
    return accessor.getline(line, delimiter);
}

} // namespace ara::per
