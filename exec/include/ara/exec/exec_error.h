#pragma once

#include <stdexcept>

namespace ara::exec {

// The environment or the configuration does not allow the operation: a
// missing variable, a bad socket folder, a socket path too long, a faulty
// manifest.
class Execution_manager_config_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The conversation or an invariant failed: time-out, hang-up, short read or
// write, an error answer, an unexpected or undecodable message.
class Execution_manager_internal_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request went out whole and no answer came in time: the peer may still
// carry it out, so a caller that repeats it may get it done twice.
class Execution_manager_timeout_error : public Execution_manager_internal_error {
public:
    using Execution_manager_internal_error::Execution_manager_internal_error;
};

} // namespace ara::exec
