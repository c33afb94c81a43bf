#pragma once

#include <ios>
#include <string>

#include "ara/per/basic_operations.h"

namespace ara::per {

class WriteAccessor : public virtual BasicOperations {
public:
    using Manipulator = WriteAccessor& (*)(WriteAccessor&);

    // Flushes and makes the data durable; failures are logged only.
    virtual void fsync() = 0;
    // Characters written, 0 when the stream failed.
    virtual std::streamsize write(const char* data, std::streamsize count) = 0;
    virtual WriteAccessor& operator<<(const std::string& text) = 0;
    virtual WriteAccessor& operator<<(Manipulator manipulator) = 0;
    virtual WriteAccessor& flush() = 0;
};

WriteAccessor& flush(WriteAccessor& accessor);
// A line feed, then flush.
WriteAccessor& endl(WriteAccessor& accessor);

} // namespace ara::per
