#pragma once

namespace oz::dm::foundation::extension {

// Base of the objects through which a diagnostic extension plug-in serves a
// routine identifier.
class Extension_routine_control {
public:
    virtual ~Extension_routine_control() = default;
};

} // namespace oz::dm::foundation::extension
