#pragma once

// The entries of the host callback registry and the two small interfaces
// through which the typed calls reach them. The typed calls find their
// entries only through IOEMDispatcher and visit each one through IVisitor
// just before calling it, so that the same call code also runs for a
// request binding, which needs to see the entry it is sent through.

#include <cstdint>
#include <map>
#include <vector>

#include "OEMInterfaceTypes.h"

namespace OEMInterface {

using CallbackContext_t = const void*;
using Callback_t = const void*;

// No slot: the value of a default-constructed entry and of a binding that
// belongs to none.
inline constexpr CallbackID_t NoCallbackID = static_cast<CallbackID_t>(0xFFFFFFFFu);

class CallbackEntryBase {
public:
    // What an asynchronous request needs of the entry it goes out through:
    // the id under which the host will answer.
    class IRequestCallContext {
    public:
        virtual ~IRequestCallContext() = default;
        virtual uint32_t getRequestId() const = 0;
    };

    CallbackEntryBase();
    CallbackEntryBase(CallbackID_t id, CallbackContext_t ctx);
    CallbackEntryBase(const CallbackEntryBase&) = default;
    CallbackEntryBase& operator=(const CallbackEntryBase&) = default;
    virtual ~CallbackEntryBase() = default;

    IRequestCallContext* getCallContext() const { return callContext; }
    // Const: an entry is visited through a const reference, and pointing its
    // call context at a request binding is the one change a visit makes.
    void setCallContext(IRequestCallContext* ctx) const { callContext = ctx; }

    CallbackID_t callbackTypeId;
    CallbackContext_t context;

private:
    mutable IRequestCallContext* callContext;
};

// The call context of an entry that no request binding has visited.
class NullRequestCallContext_t final : public CallbackEntryBase::IRequestCallContext {
public:
    uint32_t getRequestId() const override { return 0xFFFFFFFFu; }
};

template <typename T>
class CallbackEntry : public CallbackEntryBase {
public:
    CallbackEntry() : callback() {}
    CallbackEntry(CallbackID_t id, CallbackContext_t ctx, T fn) : CallbackEntryBase(id, ctx), callback(fn) {}

    // A typed entry from a registry entry: the host function converted to the
    // slot's type (Callback_t is an untyped pointer).
    template <typename U>
    explicit CallbackEntry(const CallbackEntry<U>& other)
        : CallbackEntryBase(other), callback(reinterpret_cast<T>(const_cast<void*>(other.callback)))
    {
    }

    template <typename F>
    F getCallbackTyped() const
    {
        return reinterpret_cast<F>(const_cast<void*>(static_cast<const void*>(callback)));
    }

    T callback;
};

using CallbackEntry_t = CallbackEntry<Callback_t>;
using CallbacksContainer_t = std::vector<CallbackEntry_t>;

class IOEMDispatcher {
public:
    virtual ~IOEMDispatcher() = default;
    virtual const CallbacksContainer_t& getCallbacks(CallbackID_t id) = 0;
};

class IVisitor {
public:
    virtual ~IVisitor() = default;
    virtual void visitCall(const CallbackEntry_t& entry) = 0;
};

class FunctorOEMCallbackCaller : public IOEMDispatcher, public IVisitor {
public:
    ~FunctorOEMCallbackCaller() override = default;
};

} // namespace OEMInterface
