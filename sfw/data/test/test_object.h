#pragma once

// A concrete object for the tests: a fixed id and a switch for write access.

#include "sfw/data/Data/Base/Object.h"
#include "sfw/data/Data/Base/Property.h"

#include <Poco/Delegate.h>

#include <atomic>
#include <functional>

namespace sfw_data_test {

class Test_object : public Wexa::Data::Base::Object {
public:
    explicit Test_object(const Type& type = Type("media"))
        : Object(type, new Wexa::Util::RecursiveRWLock()), m_id(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"))
    {
    }
    ~Test_object() override { unregisterAllProperties(); }

    Poco::UUID getIdentification() const override { return m_id; }
    bool checkWriteAccess(const Wexa::Data::Base::PropertyKey&) const override { return writable; }

    using Object::registerProperty;
    using Object::unregisterAllProperties;

    std::atomic<bool> writable{true};

private:
    Poco::UUID m_id;
};

// A lambda as an event listener: add and remove it by its own address.
template <typename Args>
struct Listener {
    explicit Listener(std::function<void(const void*, Args&)> f) : call(std::move(f)) {}
    void on(const void* sender, Args& args) { call(sender, args); }
    std::function<void(const void*, Args&)> call;
};

template <typename Event, typename Args>
void listen(Event& event, Listener<Args>& listener)
{
    event += Poco::delegate(&listener, &Listener<Args>::on);
}

template <typename Event, typename Args>
void unlisten(Event& event, Listener<Args>& listener)
{
    event -= Poco::delegate(&listener, &Listener<Args>::on);
}

}  // namespace sfw_data_test
