/*
 * Stores request callbacks per object and decides with them whether a request may go on. A getter
 * returns the object's own callback or, when that slot is empty, asks the same getter of the
 * parent, level by level. The Trigger methods run the copy they got and turn refusals and throws
 * into replies, while update and remove-field callbacks are only handed out for the caller to run.
 * A mutex in each object guards its slots; it is released before the parent is asked and before a
 * callback runs.
 */
#include "wexa/server_xobject.h"

#include <exception>
#include <mutex>
#include <utility>

#include "ara/log/logger.h"

namespace wexa {

namespace {

// Runs a Pre callback: true when it allowed; a refusal or an absent
// callback is answered 403, a throw is logged and answered 500.
template <typename Callback, typename... Args>
bool RunPreCallback(ara::log::Logger& logger, const char* name, const Callback& callback, ServerReply& reply,
                    const std::shared_ptr<BaseXObject>* object, Args&&... args)
{
    // Tested before the try: calling an empty std::function throws std::bad_function_call, which
    // would turn the 403 into a 500.
    if (!callback) {
        reply.SendForbidden();
        return false;
    }
    try {
        const auto target = object ? *object : std::shared_ptr<BaseXObject>();
        if (callback(target, std::forward<Args>(args)..., reply)) {
            return true;
        }
    } catch (const std::exception& error) {
        logger.LogError() << name << " throws:" << error.what();
        reply.SendInternalError();
        return false;
    } catch (...) {
        logger.LogError() << name << " throws: unknown exception";
        reply.SendInternalError();
        return false;
    }
    // Reached only when the callback returned false, since both catch blocks return.
    reply.SendForbidden();
    return false;
}

// The pre-GET callback of a new object: every read is allowed. A type of
// its own, so that a read that runs nothing of the application can be told.
struct AllowEveryRead {
    bool operator()(const std::shared_ptr<BaseXObject>&, ServerReply&) const { return true; }
};

} // namespace

ServerXObject::ServerXObject(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name)
    : BaseXObject(id, uri, std::move(name))
{
    SetPreGetCallback(AllowEveryRead{});
    // The refusals are set rather than left empty because an empty slot follows the parent: a new
    // object refuses changes even below a parent that allows them, until its slot is cleared. The
    // post-GET slot stays empty and so follows the parent from the start.
    SetPreUpdateCallback([](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Object&, ServerReply&) { return false; });
    SetPreAddCallback([](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Object&, ServerReply&) { return false; });
    SetPreRemoveCallback([](std::shared_ptr<BaseXObject>, ServerReply&) { return false; });
    SetPreRemoveFieldCallback(
        [](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Object&, ServerReply&) { return false; });
}

ServerXObject::~ServerXObject()
{
    // An exception that left the destructor would end the program.
    try {
        ResetCallbacks();
    } catch (...) {
    }
}

template <typename C>
void ServerXObject::Replace(C ServerXObject::*own, const C& callback)
{
    // Declared outside the locked block so that it is destroyed after the unlock. Destroying
    // captures can run application code, and if that called a setter or getter of this object, it
    // would lock the same non-recursive mutex again.
    C previous;
    {
        std::lock_guard lock(m_callback_mutex);
        previous = std::exchange(this->*own, callback);
    }
    // The old function (and whatever it captured) goes without the lock.
}

template <typename C>
C ServerXObject::Effective(C ServerXObject::*own, C (ServerXObject::*of_parent)() const) const
{
    {
        // The callback is copied out under the lock, so the caller's copy stays whole when a
        // setter replaces the slot while it runs.
        std::lock_guard lock(const_cast<std::mutex&>(m_callback_mutex));
        if (this->*own) {
            return this->*own;
        }
    }
    // The block above has released this object's lock, so the walk up the chain never holds two
    // callback locks at once. It ends with an empty callback at an object without a ServerXObject
    // parent.
    if (const auto parent = ServerParent()) {
        return ((*parent).*of_parent)();
    }
    return C();
}

std::shared_ptr<ServerXObject> ServerXObject::ServerParent() const
{
    // A parent of another kind has no request callbacks to give.
    return std::dynamic_pointer_cast<ServerXObject>(GetParent());
}

void ServerXObject::SetPostGetCallback(const PostGetCallback& callback)
{
    Replace(&ServerXObject::m_post_get, callback);
}

void ServerXObject::SetPreGetCallback(const PreGetCallback& callback)
{
    Replace(&ServerXObject::m_pre_get, callback);
}

void ServerXObject::SetPreRemoveCallback(const PreRemoveCallback& callback)
{
    Replace(&ServerXObject::m_pre_remove, callback);
}

void ServerXObject::SetPreAddCallback(const PreAddCallback& callback)
{
    Replace(&ServerXObject::m_pre_add, callback);
}

void ServerXObject::SetPreUpdateCallback(const PreUpdateCallback& callback)
{
    Replace(&ServerXObject::m_pre_update, callback);
}

void ServerXObject::SetPreRemoveFieldCallback(const PreRemoveFieldCallback& callback)
{
    Replace(&ServerXObject::m_pre_remove_field, callback);
}

ServerXObject::PostGetCallback ServerXObject::GetPostGetCallback() const
{
    return Effective(&ServerXObject::m_post_get, &ServerXObject::GetPostGetCallback);
}

ServerXObject::PreGetCallback ServerXObject::GetPreGetCallback() const
{
    return Effective(&ServerXObject::m_pre_get, &ServerXObject::GetPreGetCallback);
}

ServerXObject::PreRemoveCallback ServerXObject::GetPreRemoveCallback() const
{
    return Effective(&ServerXObject::m_pre_remove, &ServerXObject::GetPreRemoveCallback);
}

ServerXObject::PreAddCallback ServerXObject::GetPreAddCallback() const
{
    return Effective(&ServerXObject::m_pre_add, &ServerXObject::GetPreAddCallback);
}

ServerXObject::PreUpdateCallback ServerXObject::GetPreUpdateCallback() const
{
    return Effective(&ServerXObject::m_pre_update, &ServerXObject::GetPreUpdateCallback);
}

ServerXObject::PreRemoveFieldCallback ServerXObject::GetPreRemoveFieldCallback() const
{
    return Effective(&ServerXObject::m_pre_remove_field, &ServerXObject::GetPreRemoveFieldCallback);
}

bool ServerXObject::HasDefaultReadCallbacks() const
{
    // Judges the callbacks in force, inherited ones included. An application callback that returns
    // true every time has another type, so target() gives null and the result is false; so it is
    // when no pre-GET callback is found, as that read is refused.
    const auto pre_get = GetPreGetCallback();
    return pre_get && pre_get.target<AllowEveryRead>() != nullptr && !GetPostGetCallback();
}

bool ServerXObject::TriggerPreGetCallback(ServerReply& reply)
{
    const auto callback = GetPreGetCallback();
    std::shared_ptr<BaseXObject> self;
    try {
        // Self() throws for an object that no shared_ptr owns. It is called only when there is a
        // callback to run, so a request without one still gets its 403.
        if (callback) {
            self = Self();
        }
    } catch (const std::exception& error) {
        GetLogger().LogError() << "PreGetCallback throws:" << error.what();
        reply.SendInternalError();
        return false;
    }
    return RunPreCallback(GetLogger(), "PreGetCallback", callback, reply, &self);
}

bool ServerXObject::TriggerPreRemoveCallback(ServerReply& reply)
{
    const auto callback = GetPreRemoveCallback();
    std::shared_ptr<BaseXObject> self;
    try {
        if (callback) {
            self = Self();
        }
    } catch (const std::exception& error) {
        GetLogger().LogError() << "PreRemoveCallback throws:" << error.what();
        reply.SendInternalError();
        return false;
    }
    return RunPreCallback(GetLogger(), "PreRemoveCallback", callback, reply, &self);
}

bool ServerXObject::TriggerPreAddCallback(const std::shared_ptr<BaseXObject>& object, const ara::rest::ogm::Object& data,
                                          ServerReply& reply) const
{
    // The callback is looked up from this object, the one added to, but is handed `object`, the
    // newcomer.
    const auto callback = GetPreAddCallback();
    return RunPreCallback(GetLogger(), "PreAddCallback", callback, reply, &object, data);
}

void ServerXObject::TriggerPostGetCallback()
{
    const auto callback = GetPostGetCallback();
    if (!callback) {
        return;
    }
    // The answer is out: a failure here is only logged.
    try {
        // Self() is called inside the try, so its failure is logged like one of the callback.
        callback(Self());
    } catch (const std::exception& error) {
        GetLogger().LogError() << "PostGetCallback throws:" << error.what();
    } catch (...) {
        GetLogger().LogError() << "PostGetCallback throws: unknown exception";
    }
}

void ServerXObject::ResetCallbacks()
{
    // Leaves the slots empty, so the object follows its parent; the constructor's defaults do not
    // come back. The old functions are swapped into locals and destroyed at the end of the method,
    // after the lock is gone.
    BaseXObject::ResetCallbacks();
    PostGetCallback post_get;
    PreGetCallback pre_get;
    PreUpdateCallback pre_update;
    PreAddCallback pre_add;
    PreRemoveCallback pre_remove;
    PreRemoveFieldCallback pre_remove_field;
    {
        std::lock_guard lock(m_callback_mutex);
        post_get.swap(m_post_get);
        pre_get.swap(m_pre_get);
        pre_update.swap(m_pre_update);
        pre_add.swap(m_pre_add);
        pre_remove.swap(m_pre_remove);
        pre_remove_field.swap(m_pre_remove_field);
    }
}

} // namespace wexa
