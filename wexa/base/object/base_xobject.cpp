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

// How often one setter asks the pre-property-change callback at most: once,
// and once more when the transaction its value was to wait in ended
// meanwhile with none open after it.
constexpr int kPropertyAskings = 2;

// The setters asking their pre-property-change callback on this thread,
// innermost first, each with whether its value waits for a commit.
struct Asking {
    const BaseXObject* object;
    bool for_commit;
    Asking* outer;
};

thread_local Asking* t_asking = nullptr;

class AskingScope {
public:
    AskingScope(const BaseXObject& object, bool for_commit) : m_asking{&object, for_commit, t_asking}
    {
        t_asking = &m_asking;
    }
    ~AskingScope() { t_asking = m_asking.outer; }
    AskingScope(const AskingScope&) = delete;
    AskingScope& operator=(const AskingScope&) = delete;

private:
    Asking m_asking;
};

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

bool BaseXObject::ChangeWaitsForCommit() const
{
    for (const Asking* asking = t_asking; asking != nullptr; asking = asking->outer) {
        if (asking->object == this) {
            return asking->for_commit;
        }
    }
    return InTransaction();
}

template <typename Node, typename V, typename SetChange>
bool BaseXObject::SetScalarValue(const std::string& name, const V& value, bool notify, SetChange set_change)
{
    // The veto is told where the value goes (ChangeWaitsForCommit): into
    // the open transaction, to wait for its commit, or into the graph at
    // once. It goes there, or into a transaction begun meanwhile (whose
    // commit's veto sees it). Only where the transaction it was to wait in
    // ended meanwhile and none is open would a value the veto let wait for
    // a commit (the client's element sends it with the commit) reach the
    // graph unseen: the veto is asked once more, about the graph, and a
    // second such end refuses the value. Asked again until no transaction
    // began or ended meanwhile, a setter beside a thread that opens and
    // closes transactions asked for as long as that thread went on (and
    // the element sent a POST at each asking).
    bool changed = false;
    for (int asked = 1;; ++asked) {
        const bool for_commit = InTransaction();
        const Veto veto = AskPrePropertyChange<Node>(name, value, for_commit);
        if (veto == Veto::kRefused) {
            return false;
        }
        std::shared_ptr<Transaction> into;
        Transaction::Write write = Transaction::Write::kEnded;
        // One that a commit on another thread closed after it was found
        // took nothing: the value goes where changes go now.
        while ((into = GetLatestActiveTransaction()) &&
               (write = ((*into).*set_change)(name, value)) == Transaction::Write::kEnded) {
        }
        if (into) {
            // Only a value that will reach the object counts as changed.
            changed = write == Transaction::Write::kChanged;
            break;
        }
        // Without a callback nobody let the value wait.
        if (!for_commit || veto == Veto::kNotAsked) {
            std::lock_guard lock(GetDataMutex());
            changed = ara::rest::ogm::Set(ara::rest::ogm::Get<Node>(*GetOGM(), name), value);
            break;
        }
        if (asked == kPropertyAskings) {
            GetLogger().LogWarn() << "Property '" << name
                                  << "' not set: the transactions it was to wait in ended while it was asked about";
            return false;
        }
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
BaseXObject::Veto BaseXObject::AskPrePropertyChange(const std::string& name, const V& value, bool for_commit)
{
    const auto veto = GetPrePropertyChangeCallback();
    if (!veto) {
        return Veto::kNotAsked;
    }
    ara::rest::Pointer<ara::rest::ogm::Field> proposed;
    {
        std::lock_guard lock(GetDataMutex());
        if (const auto it = GetOGM()->Find(name); it != GetOGM()->end() && *it) {
            proposed = ara::rest::ogm::Copy(**it, ara::rest::GetDefaultAllocator());
        }
    }
    if (!proposed) {
        return Veto::kNotAsked;
    }
    proposed->SetValue(
        ara::rest::Pointer<ara::rest::ogm::Value>(ara::rest::MakePointer<Node>(ara::rest::GetDefaultAllocator(), value)));
    const AskingScope asking(*this, for_commit);
    return veto(Self(), *proposed) ? Veto::kAgreed : Veto::kRefused;
}

} // namespace wexa
