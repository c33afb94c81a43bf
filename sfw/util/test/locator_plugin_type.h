#pragma once

// A type that two plug-ins each compile on their own: loaded with
// RTLD_LOCAL, each keeps its own copy of the type's run-time information.

namespace sfw_util_test {

class Shared_thing {
public:
    explicit Shared_thing(int value) : m_value(value) {}
    virtual ~Shared_thing() = default;
    virtual int value() const { return m_value; }

private:
    int m_value;
};

}  // namespace sfw_util_test
