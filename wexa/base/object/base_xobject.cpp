#include "wexa/base_xobject.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "wexa/transaction.h"

namespace wexa {
namespace {

ara::rest::Pointer<ara::rest::ogm::Field> TextField(const std::string& name, const std::string& text)
{
    return ara::rest::MakePointer<ara::rest::ogm::Field>(
        ara::rest::GetDefaultAllocator(), name,
        ara::rest::Pointer<ara::rest::ogm::Value>(
            ara::rest::MakePointer<ara::rest::ogm::String>(ara::rest::GetDefaultAllocator(), text)));
}

} // namespace

BaseXObject::BaseXObject(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name)
    : m_spec(ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator()))
{
    Init(std::move(name), id.ToString(), uri.ToString(false));
}

BaseXObject::~BaseXObject()
{
    ResetCallbacks();
}

std::shared_ptr<BaseXObject> BaseXObject::Self()
{
    return std::static_pointer_cast<BaseXObject>(shared_from_this());
}

void BaseXObject::Init(std::string name, std::string id, std::string uri)
{
    const std::pair<const char*, const std::string*> fields[] = {{"id", &id}, {"name", &name}, {"uri", &uri}};
    for (const auto& [field, text] : fields) {
        auto node = TextField(field, *text);
        bool recorded = false;
        while (const auto transaction = GetLatestActiveTransaction()) {
            if ((recorded = transaction->AppendChange(node))) {
                break;
            }
        }
        if (!recorded) {
            std::lock_guard lock(GetDataMutex());
            GetOGM()->Append(std::move(node));
        }
        // An object under construction has no callbacks and no parent, so
        // it is never asked for its shared pointer here.
        if (const auto callback = GetPostPropertyChangeCallback()) {
            callback(Self(), field);
        }
    }
    UpdateUri();
}

ara::rest::Uri BaseXObject::GetUri() const
{
    std::lock_guard lock(m_member_mutex);
    return ara::rest::Uri(m_uri, ara::rest::GetDefaultAllocator());
}

void BaseXObject::UpdateUri() const
{
    ara::rest::Uri uri = ara::rest::Uri::Builder(GetStringValue("uri"), ara::rest::GetDefaultAllocator()).ToUri();
    std::lock_guard lock(m_member_mutex);
    m_uri = std::move(uri);
}

void BaseXObject::SetUri(const ara::rest::Uri& uri)
{
    SetStringValue("uri", uri.ToString(false), false);
    UpdateUri();
}

void BaseXObject::SetUuid(const ara::rest::Uuid& id)
{
    SetStringValue("id", id.ToString(), false);
}

void BaseXObject::SetName(const std::string& name)
{
    SetStringValue("name", name, false);
}

std::string BaseXObject::GetName() const
{
    return GetStringValue("name");
}

ara::rest::Uuid BaseXObject::GetUuid() const
{
    return ara::rest::Uuid(GetStringValue("id"));
}

void BaseXObject::SetParent(const std::shared_ptr<BaseXObject>& parent)
{
    // A cycle would make every inherited callback lookup and GetRoot run
    // for ever.
    for (auto ancestor = parent; ancestor; ancestor = ancestor->GetParent()) {
        if (ancestor.get() == this) {
            throw std::invalid_argument("An object cannot be its own ancestor");
        }
    }
    std::lock_guard lock(m_member_mutex);
    m_parent = parent;
}

std::shared_ptr<BaseXObject> BaseXObject::GetParent() const
{
    std::lock_guard lock(m_member_mutex);
    return m_parent.lock();
}

std::shared_ptr<BaseXObject> BaseXObject::GetRoot()
{
    // Upwards without recursion: a deep tree costs no stack.
    std::shared_ptr<BaseXObject> root;
    for (auto parent = GetParent(); parent; parent = parent->GetParent()) {
        root = parent;
    }
    return root ? root : Self();
}

ara::rest::Pointer<ara::rest::ogm::Object> BaseXObject::GetSpec() const
{
    std::lock_guard lock(m_member_mutex);
    if (!m_spec) {
        return {};
    }
    return ara::rest::ogm::Copy(*m_spec, ara::rest::GetDefaultAllocator());
}

void BaseXObject::SetSpec(ara::rest::Pointer<ara::rest::ogm::Object> spec)
{
    {
        std::lock_guard lock(m_member_mutex);
        m_spec.swap(spec);
    }
    // The old specification goes here, outside the lock.
}

int BaseXObject::GetObjectType() const
{
    return 0;
}

template <typename C>
C BaseXObject::Effective(C BaseXObject::*own, C (BaseXObject::*of_parent)())
{
    {
        std::lock_guard lock(m_callback_mutex);
        if (this->*own) {
            return this->*own;
        }
    }
    if (const auto parent = GetParent()) {
        return ((*parent).*of_parent)();
    }
    return {};
}

BaseType::PreTransactionCommitCallback BaseXObject::GetPreTransactionCommitCallback()
{
    if (auto own = BaseType::GetPreTransactionCommitCallback()) {
        return own;
    }
    const auto parent = GetParent();
    return parent ? parent->GetPreTransactionCommitCallback() : PreTransactionCommitCallback();
}

BaseType::PostTransactionCommitCallback BaseXObject::GetPostTransactionCommitCallback()
{
    if (auto own = BaseType::GetPostTransactionCommitCallback()) {
        return own;
    }
    const auto parent = GetParent();
    return parent ? parent->GetPostTransactionCommitCallback() : PostTransactionCommitCallback();
}

void BaseXObject::SetPrePropertyChangeCallback(const PrePropertyChangeCallback& callback)
{
    ReplaceCallback(m_pre_property_change, callback);
}

BaseXObject::PrePropertyChangeCallback BaseXObject::GetPrePropertyChangeCallback()
{
    return Effective(&BaseXObject::m_pre_property_change, &BaseXObject::GetPrePropertyChangeCallback);
}

void BaseXObject::SetPostPropertyChangeCallback(const PostPropertyChangeCallback& callback)
{
    ReplaceCallback(m_post_property_change, callback);
}

BaseXObject::PostPropertyChangeCallback BaseXObject::GetPostPropertyChangeCallback()
{
    return Effective(&BaseXObject::m_post_property_change, &BaseXObject::GetPostPropertyChangeCallback);
}

void BaseXObject::SetPostAddCallback(const ObjectCallback& callback)
{
    ReplaceCallback(m_post_add, callback);
}

BaseXObject::ObjectCallback BaseXObject::GetPostAddCallback()
{
    return Effective(&BaseXObject::m_post_add, &BaseXObject::GetPostAddCallback);
}

void BaseXObject::SetPostRemoveCallback(const ObjectCallback& callback)
{
    ReplaceCallback(m_post_remove, callback);
}

BaseXObject::ObjectCallback BaseXObject::GetPostRemoveCallback()
{
    return Effective(&BaseXObject::m_post_remove, &BaseXObject::GetPostRemoveCallback);
}

void BaseXObject::SetPostUpdateCallback(const ObjectCallback& callback)
{
    ReplaceCallback(m_post_update, callback);
}

BaseXObject::ObjectCallback BaseXObject::GetPostUpdateCallback()
{
    return Effective(&BaseXObject::m_post_update, &BaseXObject::GetPostUpdateCallback);
}

void BaseXObject::SetPostRemoveFieldCallback(const PostRemoveFieldCallback& callback)
{
    ReplaceCallback(m_post_remove_field, callback);
}

BaseXObject::PostRemoveFieldCallback BaseXObject::GetPostRemoveFieldCallback()
{
    return Effective(&BaseXObject::m_post_remove_field, &BaseXObject::GetPostRemoveFieldCallback);
}

void BaseXObject::ResetCallbacks()
{
    BaseType::ResetCallbacks();
    PostPropertyChangeCallback post_property_change;
    ObjectCallback post_add;
    ObjectCallback post_remove;
    ObjectCallback post_update;
    PostRemoveFieldCallback post_remove_field;
    std::lock_guard lock(m_callback_mutex);
    post_property_change.swap(m_post_property_change);
    post_add.swap(m_post_add);
    post_remove.swap(m_post_remove);
    post_update.swap(m_post_update);
    post_remove_field.swap(m_post_remove_field);
}

bool BaseXObject::RunPostUpdate(const ObjectCallback& callback)
{
    try {
        callback(Self());
        return true;
    } catch (const std::exception& e) {
        GetLogger().LogError() << "PostUpdateCallback throws: " << e.what();
    } catch (...) {
        GetLogger().LogError() << "PostUpdateCallback throws: unknown exception";
    }
    return false;
}

bool BaseXObject::RunPostRemoveField(const PostRemoveFieldCallback& callback, const ara::rest::ogm::Object& fields)
{
    try {
        callback(Self(), fields);
        return true;
    } catch (const std::exception& e) {
        GetLogger().LogError() << "PostRemoveFieldCallback throws: " << e.what();
    } catch (...) {
        GetLogger().LogError() << "PostRemoveFieldCallback throws: unknown exception";
    }
    return false;
}

bool BaseXObject::CallPostUpdateCallback()
{
    auto callback = GetPostUpdateCallback();
    if (!callback) {
        return true;
    }
    if (IsDeferringCallbacks()) {
        DeferCallback([this, callback = std::move(callback)] { (void)RunPostUpdate(callback); });
        return true;
    }
    return RunPostUpdate(callback);
}

bool BaseXObject::CallPostRemoveFieldCallback(const ara::rest::ogm::Object& fields)
{
    auto callback = GetPostRemoveFieldCallback();
    if (!callback) {
        return true;
    }
    if (IsDeferringCallbacks()) {
        // The names live only as long as the write: the call gets a copy.
        std::shared_ptr<ara::rest::ogm::Object> copy(ara::rest::ogm::Copy(fields, ara::rest::GetDefaultAllocator()));
        DeferCallback([this, callback = std::move(callback), copy] { (void)RunPostRemoveField(callback, *copy); });
        return true;
    }
    return RunPostRemoveField(callback, fields);
}

bool BaseXObject::Update(const ara::rest::ogm::Object& source)
{
    if (!UpdateWithoutCallback(source, {})) {
        return false;
    }
    if (source.HasField("uri")) {
        UpdateUri();
    }
    return CallPostUpdateCallback();
}

bool BaseXObject::Update(const ara::rest::ogm::Array& source)
{
    if (BaseType::Update(source)) {
        UpdateUri();
        return true;
    }
    return CallPostUpdateCallback();
}

void BaseXObject::RemoveFields(const ara::rest::ogm::Object& names)
{
    BaseType::RemoveFields(names);
    if (names.HasField("uri")) {
        UpdateUri();
    }
    (void)CallPostRemoveFieldCallback(names);
}

void BaseXObject::RemoveField(const std::string& name)
{
    // Where the removal went decides the callback, in one step: a look at
    // whether a transaction is open and a removal after it could disagree
    // (one that ended in between took nothing, and the callback was lost).
    if (RecordRemoval(name)) {
        // Inside a transaction the callback comes with the commit.
        if (name == "uri") {
            UpdateUri();
        }
        return;
    }
    auto removed = ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
    {
        // What the callback is told is what went.
        std::lock_guard lock(GetDataMutex());
        if (const auto it = GetOGM()->Find(name); it != GetOGM()->end()) {
            if (*it) {
                removed->Append(ara::rest::ogm::Copy(**it, ara::rest::GetDefaultAllocator()));
            }
            GetOGM()->Remove(it);
        }
    }
    if (name == "uri") {
        UpdateUri();
    }
    (void)CallPostRemoveFieldCallback(*removed);
}

void BaseXObject::AfterAddField(const std::string& name)
{
    if (name == "uri") {
        UpdateUri();
    }
    if (const auto callback = GetPostPropertyChangeCallback()) {
        callback(Self(), name);
    }
}

bool BaseXObject::SetStringValue(const std::string& name, const std::string& text, bool notify)
{
    return SetScalarValue<ara::rest::ogm::String, std::string>(name, text, notify, &Transaction::SetStringChange);
}

bool BaseXObject::SetIntValue(const std::string& name, long value, bool notify)
{
    return SetScalarValue<ara::rest::ogm::Int, long>(name, value, notify, &Transaction::SetIntChange);
}

template <typename Node, typename V, typename SetChange>
bool BaseXObject::SetScalarValue(const std::string& name, const V& value, bool notify, SetChange set_change)
{
    // The veto is asked again whenever where the value goes is not where it
    // went when the veto was asked: a veto that lets a value wait for the
    // commit of an open transaction (and is asked about it there) must not
    // see it written straight into the graph because that transaction ended
    // meanwhile, nor one begun and ended while it was asked.
    bool changed = false;
    for (;;) {
        const auto asked_in = GetLatestActiveTransaction();
        const std::uint64_t begun = GetTransactionsBegun();
        if (!AskPrePropertyChange<Node>(name, value)) {
            return false;
        }
        if (const auto transaction = GetLatestActiveTransaction()) {
            // One that a commit on another thread closed after it was found
            // took nothing.
            const Transaction::Write write = ((*transaction).*set_change)(name, value);
            if (write == Transaction::Write::kEnded) {
                continue;
            }
            // Only a value that will reach the object counts as changed.
            changed = write == Transaction::Write::kChanged;
            break;
        }
        if (asked_in || begun != GetTransactionsBegun()) {
            continue;
        }
        std::lock_guard lock(GetDataMutex());
        changed = ara::rest::ogm::Set(ara::rest::ogm::Get<Node>(*GetOGM(), name), value);
        break;
    }

    if (changed || notify) {
        if (auto callback = GetPostPropertyChangeCallback()) {
            if (IsDeferringCallbacks()) {
                // A setter that a derived Update runs while a commit writes
                // its batch (the client's element completing its Uri) holds
                // this object's data lock: a callback that reached a list
                // from there would take the data lock before the list's,
                // where every list reads its children's data under its own.
                DeferCallback([this, callback = std::move(callback), name] { callback(Self(), name); });
            } else {
                callback(Self(), name);
            }
        }
    }
    return changed;
}

template <typename Node, typename V>
bool BaseXObject::AskPrePropertyChange(const std::string& name, const V& value)
{
    const auto veto = GetPrePropertyChangeCallback();
    if (!veto) {
        return true;
    }
    ara::rest::Pointer<ara::rest::ogm::Field> proposed;
    {
        std::lock_guard lock(GetDataMutex());
        if (const auto it = GetOGM()->Find(name); it != GetOGM()->end() && *it) {
            proposed = ara::rest::ogm::Copy(**it, ara::rest::GetDefaultAllocator());
        }
    }
    if (!proposed) {
        return true;
    }
    proposed->SetValue(
        ara::rest::Pointer<ara::rest::ogm::Value>(ara::rest::MakePointer<Node>(ara::rest::GetDefaultAllocator(), value)));
    return veto(Self(), *proposed);
}

} // namespace wexa
