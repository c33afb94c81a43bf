#pragma once

#include <ios>
#include <string>

#include "ara/per/basic_operations.h"

namespace ara::per {

class ReadAccessor : public virtual BasicOperations {
public:
    // Characters read: `count` unless the end of the file stopped the read.
    virtual std::streamsize read(char* buffer, std::streamsize count) = 0;
    virtual ReadAccessor& getline(std::string& line, char delimiter) = 0;
    // One white-space separated word.
    virtual ReadAccessor& operator>>(std::string& word) = 0;
};

ReadAccessor& getline(ReadAccessor& accessor, std::string& line, char delimiter);

} // namespace ara::per
