#pragma once

namespace nx::com {

// Common root of every middleware interface. Its destructor is defined inside
// libcomrt so that the vtable and type information exist once for all users.
class Interface {
public:
    virtual ~Interface();

protected:
    Interface() = default;
    Interface(const Interface&) = default;
    Interface(Interface&&) = default;
    Interface& operator=(const Interface&) = default;
    Interface& operator=(Interface&&) = default;
};

} // namespace nx::com
