#pragma once

// A subscriber's cloned handler of any payload class, held without its type:
// a binding keeps one without being a template on the handler. Copies share
// the handler.

#include <Poco/AbstractDelegate.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/SharedPtr.h>

class GenericDelegate {
public:
    GenericDelegate();
    template <typename P>
    explicit GenericDelegate(Poco::SharedPtr<Poco::AbstractDelegate<P>> handler) : holder(handler)
    {
    }
    GenericDelegate(const GenericDelegate&) = default;
    GenericDelegate& operator=(const GenericDelegate&) = default;
    ~GenericDelegate();

    // Back to holding nothing, as a default-constructed one.
    void clear();

    // Calls the held handler. Holding nothing or a handler of another payload
    // class throws Poco::BadCastException; an empty handler pointer throws
    // Poco::NullPointerException.
    template <typename P>
    void notify(const void* sender, P& arg) const
    {
        // A copy: the handler stays alive for the call even if the holder is
        // cleared meanwhile.
        auto handler = holder.extract<Poco::SharedPtr<Poco::AbstractDelegate<P>>>();
        if (handler.isNull()) {
            throw Poco::NullPointerException("no handler");
        }
        handler->notify(sender, arg);
    }

private:
    Poco::Dynamic::Var holder;
};
