#pragma once

// wexa::ServerXObject: the server-side base of every published object. It
// adds the request callbacks through which the publishing application
// allows or refuses what clients ask: reading an object (PreGet, and
// PostGet after the answer), adding an element (PreAdd), updating an
// object (PreUpdate), removing an element (PreRemove) and removing fields
// of an element (PreRemoveField).
//
// A new object allows reads and refuses every change. A callback the
// object does not have itself (an empty one was set, or ResetCallbacks
// ran) is taken from its parent when it is needed, up to the root; with
// none in effect a Pre callback counts as a refusal. A refusal is answered
// 403; a Pre callback that throws is logged ("PreGetCallback throws:" and
// the like) and answered 500; a throwing PostGet callback is only logged.
//
// Callbacks are guarded by the object's callback lock, which is released
// before the parent is asked and before any callback runs, so a callback
// may set or read callbacks of any object.
//
// The object also carries the page size and the largest page size that
// its list queries use: 25 and none (kNoMaxLimit) unless set.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "ara/rest/ogm/object.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/base_xobject.h"
#include "wexa/server_reply.h"

namespace wexa {

class ServerXObject : public BaseXObject {
public:
    using PostGetCallback = std::function<void(std::shared_ptr<BaseXObject>)>;
    using PreGetCallback = std::function<bool(std::shared_ptr<BaseXObject>, ServerReply&)>;
    using PreRemoveCallback = PreGetCallback;
    using PreAddCallback = std::function<bool(std::shared_ptr<BaseXObject>, const ara::rest::ogm::Object&, ServerReply&)>;
    using PreUpdateCallback = PreAddCallback;
    using PreRemoveFieldCallback = PreAddCallback;

    static constexpr std::int32_t kNoMaxLimit = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int32_t kDefaultLimit = 25;

    ServerXObject(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name);
    ~ServerXObject() override;

    void SetPostGetCallback(const PostGetCallback& callback);
    void SetPreGetCallback(const PreGetCallback& callback);
    void SetPreRemoveCallback(const PreRemoveCallback& callback);
    void SetPreAddCallback(const PreAddCallback& callback);
    void SetPreUpdateCallback(const PreUpdateCallback& callback);
    void SetPreRemoveFieldCallback(const PreRemoveFieldCallback& callback);

    // The callback in effect: the object's own, else its parent's in
    // effect; empty when none.
    PostGetCallback GetPostGetCallback() const;
    PreGetCallback GetPreGetCallback() const;
    PreRemoveCallback GetPreRemoveCallback() const;
    PreAddCallback GetPreAddCallback() const;
    PreUpdateCallback GetPreUpdateCallback() const;
    PreRemoveFieldCallback GetPreRemoveFieldCallback() const;

    // True when a read of this object runs nothing of the application: the
    // pre-GET callback in effect is the one a new object has (it allows
    // every read) and no post-GET callback is in effect.
    bool HasDefaultReadCallbacks() const;

    // True when allowed; otherwise the reply was answered (403 or 500).
    bool TriggerPreGetCallback(ServerReply& reply);
    bool TriggerPreRemoveCallback(ServerReply& reply);
    // For adding `object` with the posted `data` to this object.
    bool TriggerPreAddCallback(const std::shared_ptr<BaseXObject>& object, const ara::rest::ogm::Object& data,
                               ServerReply& reply) const;
    void TriggerPostGetCallback();

    // Empties the callbacks of this object (those of BaseXObject too): it
    // then follows its parent for every one.
    void ResetCallbacks();

    // The page size of the object's list queries and the largest one
    // (kNoMaxLimit: none).
    std::int32_t GetDefaultLimit() const { return m_default_limit.load(); }
    void SetDefaultLimit(std::int32_t limit) { m_default_limit.store(limit); }
    std::int32_t GetMaxLimit() const { return m_max_limit.load(); }
    void SetMaxLimit(std::int32_t limit) { m_max_limit.store(limit); }

private:
    template <typename C>
    C Effective(C ServerXObject::*own, C (ServerXObject::*of_parent)() const) const;
    template <typename C>
    void Replace(C ServerXObject::*own, const C& callback);
    std::shared_ptr<ServerXObject> ServerParent() const;

    PostGetCallback m_post_get;
    PreGetCallback m_pre_get;
    PreAddCallback m_pre_add;
    PreRemoveCallback m_pre_remove;
    PreUpdateCallback m_pre_update;
    PreRemoveFieldCallback m_pre_remove_field;
    std::atomic<std::int32_t> m_max_limit{kNoMaxLimit};
    std::atomic<std::int32_t> m_default_limit{kDefaultLimit};
};

} // namespace wexa
