#pragma once

// The base of every addressable thing of the web-service layer: an
// identity in three text fields of the graph ("id", "name", "uri"), a weak
// link to a parent (objects form a tree without ownership going upwards),
// six change callbacks that are inherited from the parent when the object
// has none of its own, two flags and a specification object.
//
// An effective callback is the object's own when it is set, else the
// parent's effective one while the parent lives. Getters copy the object's
// own callback under the callback lock and release it before they ask the
// parent; callbacks always run with no lock held.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/base_type.h"

namespace wexa {

class BaseXObject : public BaseType {
public:
    using PrePropertyChangeCallback = std::function<bool(std::shared_ptr<BaseXObject>, const ara::rest::ogm::Field&)>;
    using PostPropertyChangeCallback = std::function<void(std::shared_ptr<BaseXObject>, const std::string&)>;
    using ObjectCallback = std::function<void(std::shared_ptr<BaseXObject>)>;
    using PostRemoveFieldCallback = std::function<void(std::shared_ptr<BaseXObject>, const ara::rest::ogm::Object&)>;

    BaseXObject(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name);
    ~BaseXObject() override;

    void RemoveField(const std::string& name) override;
    bool Update(const ara::rest::ogm::Object& source) override;
    bool Update(const ara::rest::ogm::Array& source) override;
    void RemoveFields(const ara::rest::ogm::Object& names) override;
    PreTransactionCommitCallback GetPreTransactionCommitCallback() override;
    PostTransactionCommitCallback GetPostTransactionCommitCallback() override;
    // A deep copy of the specification, or an empty pointer.
    virtual ara::rest::Pointer<ara::rest::ogm::Object> GetSpec() const;
    virtual void SetSpec(ara::rest::Pointer<ara::rest::ogm::Object> spec);
    // The kind code of the object; 0 here, the server and client objects
    // answer their own.
    virtual int GetObjectType() const;

    void Init(std::string name, std::string id, std::string uri);

    // A copy on the default allocator of the parsed "uri".
    ara::rest::Uri GetUri() const;
    void UpdateUri() const;
    void SetUri(const ara::rest::Uri& uri);
    void SetUuid(const ara::rest::Uuid& id);
    void SetName(const std::string& name);
    // Through the active transaction chain: uncommitted changes show.
    std::string GetName() const;
    ara::rest::Uuid GetUuid() const;

    // An empty pointer clears the parent; std::invalid_argument when the
    // object would become its own ancestor.
    void SetParent(const std::shared_ptr<BaseXObject>& parent);
    std::shared_ptr<BaseXObject> GetParent() const;
    // The topmost living ancestor, or this object.
    std::shared_ptr<BaseXObject> GetRoot();

    void SetDeleted(bool deleted) { m_deleted.store(deleted); }
    bool IsDeleted() const { return m_deleted.load(); }
    void SetNew(bool is_new) { m_new.store(is_new); }
    bool IsNew() const { return m_new.load(); }

    void SetPrePropertyChangeCallback(const PrePropertyChangeCallback& callback);
    PrePropertyChangeCallback GetPrePropertyChangeCallback();
    void SetPostPropertyChangeCallback(const PostPropertyChangeCallback& callback);
    PostPropertyChangeCallback GetPostPropertyChangeCallback();
    void SetPostAddCallback(const ObjectCallback& callback);
    ObjectCallback GetPostAddCallback();
    void SetPostRemoveCallback(const ObjectCallback& callback);
    ObjectCallback GetPostRemoveCallback();
    void SetPostUpdateCallback(const ObjectCallback& callback);
    ObjectCallback GetPostUpdateCallback();
    void SetPostRemoveFieldCallback(const PostRemoveFieldCallback& callback);
    PostRemoveFieldCallback GetPostRemoveFieldCallback();
    // Empties every callback but the pre-property-change one.
    void ResetCallbacks();

    // True when there is no callback or it returned; false (logged) when it
    // threw.
    bool CallPostUpdateCallback();
    bool CallPostRemoveFieldCallback(const ara::rest::ogm::Object& fields);

    // Adds a field with an empty value of kind T (see BaseType::AddField),
    // then tells the post-property-change callback.
    template <typename T>
    void AddField(const std::string& name)
    {
        BaseType::AddField<T>(name);
        AfterAddField(name);
    }

    // Sets a text field; true when its value changed. The pre-property-
    // change callback may veto (only when the committed graph has the
    // field); the post-property-change callback runs on a change, or always
    // with `notify`. False, with nothing set, also when the transaction the
    // value was to wait in ended while the callback was asked, twice.
    //
    // While the callback is asked, ChangeWaitsForCommit tells it where the
    // value goes: into the open transaction (sent to that commit's veto
    // with its batch) or into the graph at once.
    bool SetStringValue(const std::string& name, const std::string& text, bool notify);
    // The same for a number field.
    bool SetIntValue(const std::string& name, long value, bool notify);

    // Inside this object's pre-property-change callback, asked by a setter
    // on this thread: whether the value waits for the commit of an open
    // transaction, as the setter decided before asking. Elsewhere:
    // InTransaction().
    bool ChangeWaitsForCommit() const;

protected:
    std::shared_ptr<BaseXObject> Self();

private:
    template <typename C>
    C Effective(C BaseXObject::*own, C (BaseXObject::*of_parent)());
    void AfterAddField(const std::string& name);
    // The text and number setters' one body; `set_change` is the
    // transaction's setter of that kind.
    template <typename Node, typename V, typename SetChange>
    bool SetScalarValue(const std::string& name, const V& value, bool notify, SetChange set_change);
    enum class Veto {
        // No callback, or the committed graph lacks the field.
        kNotAsked,
        kAgreed,
        kRefused,
    };
    // The pre-property-change callback's answer for `value` in `name`,
    // told whether the value waits for a commit.
    template <typename Node, typename V>
    Veto AskPrePropertyChange(const std::string& name, const V& value, bool for_commit);
    bool RunPostUpdate(const ObjectCallback& callback);
    bool RunPostRemoveField(const PostRemoveFieldCallback& callback, const ara::rest::ogm::Object& fields);

    // The specification, the parent link and the parsed uri.
    mutable std::mutex m_member_mutex;
    ara::rest::Pointer<ara::rest::ogm::Object> m_spec;
    std::weak_ptr<BaseXObject> m_parent;
    PrePropertyChangeCallback m_pre_property_change;
    PostPropertyChangeCallback m_post_property_change;
    ObjectCallback m_post_add;
    ObjectCallback m_post_remove;
    ObjectCallback m_post_update;
    PostRemoveFieldCallback m_post_remove_field;
    std::atomic<bool> m_deleted{false};
    std::atomic<bool> m_new{true};
    mutable ara::rest::Uri m_uri;
};

} // namespace wexa
