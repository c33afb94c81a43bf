#pragma once

namespace oz::com::runtime {

// Version of the binding generator that produced the program's bindings;
// "nogen" unless the program sets it. Read once, for the root's first log line.
extern const char* generator_version;

} // namespace oz::com::runtime
