#include "wexa/element.h"

#include <exception>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/visit.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"

namespace wexa {

namespace {

namespace ogm = ara::rest::ogm;

// Puts a copy of `field` into `changes` in place of a field of its name.
void record(ogm::Object& changes, const ogm::Field& field)
{
    auto copy = ogm::Copy(field, ara::rest::GetDefaultAllocator());
    const auto present = changes.Find(field.GetName());
    if (present != changes.end()) {
        changes.Replace(present, std::move(copy));
    } else {
        changes.Insert(std::move(copy));
    }
}

bool names_an_object(const ogm::Object& object)
{
    return object.HasField("id") && object.HasField("uri") && object.HasField("name");
}

// Runs `send` over the changed fields; when it throws or refuses, the
// changed fields are `before` again (refused here, so never sent later
// either).
template <class Send>
bool send_changes_or_restore(ara::rest::Pointer<ogm::Object>& changed, const ara::rest::Pointer<ogm::Object>& before,
                             Send&& send)
{
    bool sent = false;
    try {
        sent = send(*changed);
    } catch (...) {
        changed = ogm::Copy(*before, ara::rest::GetDefaultAllocator());
        throw;
    }
    if (!sent) {
        changed = ogm::Copy(*before, ara::rest::GetDefaultAllocator());
    }
    return sent;
}

} // namespace

Element::Element(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name)
    : XObject(nullptr, id, uri, std::move(name))
{
    Init();
}

Element::Element(const std::shared_ptr<ara::rest::Client>& client, const ara::rest::Uuid& id,
                 const ara::rest::Uri& uri, std::string name)
    : XObject(client, id, uri, std::move(name))
{
    Init();
}

Element::~Element() = default;

void Element::Init()
{
    m_changed = ara::rest::MakePointer<ogm::Object>(ara::rest::GetDefaultAllocator());
    // The hooks live in the element itself, so a plain pointer lives as
    // long as they do.
    Element* self = this;
    SetPrePropertyChangeCallback([self](std::shared_ptr<BaseXObject> object, const ogm::Field& field) {
        return self->OnPropertyChange(object, field);
    });
    SetPreTransactionCommitCallback([self](const ogm::Object& fields) { return self->OnCommit(fields); });
}

std::unique_lock<std::mutex> Element::LockChanged(const std::string& what) const
{
    std::unique_lock lock(m_changed_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Held by another thread's POST until its reply, which may be this
        // thread's to deliver.
        detail::RefuseOnEventThread(what + " of element " + GetUri().ToString(false));
        lock.lock();
    }
    return lock;
}

ara::rest::Pointer<ogm::Object> Element::GetChangedFields() const
{
    const auto lock = LockChanged("Pending changes");
    return CopyChangedLocked();
}

ara::rest::Pointer<ogm::Object> Element::CopyChangedLocked() const
{
    if (!m_changed) {
        return {};
    }
    return ogm::Copy(*m_changed, ara::rest::GetDefaultAllocator());
}

bool Element::OnPropertyChange(const std::shared_ptr<BaseXObject>& object, const ogm::Field& field)
{
    // The identity is the proxy's own bookkeeping (a Location taken over, a
    // Uri completed), never a change of the element on the server.
    if (field.GetName() == "id" || field.GetName() == "uri") {
        return true;
    }
    // The element's own hook takes the place of an inherited one, so the
    // application's veto (the parent's effective callback) is asked first.
    if (const auto parent = GetParent()) {
        if (const auto veto = parent->GetPrePropertyChangeCallback()) {
            if (!veto(object, field)) {
                return false;
            }
        }
    }
    // Where the setter puts the value, as it decided before asking: one
    // that waits for a commit is recorded and sent at the commit. Asked
    // whether a transaction is open at this moment instead, the answer
    // could differ from where the value went (one begun or ended while the
    // application's veto ran).
    if (object && object->ChangeWaitsForCommit()) {
        return true;
    }
    const auto lock = LockChanged("Update");
    const auto before = CopyChangedLocked();
    record(*m_changed, field);
    return send_changes_or_restore(m_changed, before,
                                   [this](const ogm::Object& changes) { return SendUpdateLocked(changes); });
}

bool Element::OnCommit(const ogm::Object& fields)
{
    const auto lock = LockChanged("Update");
    const auto before = CopyChangedLocked();
    for (const auto& field : fields) {
        if (field) {
            record(*m_changed, *field);
        }
    }
    return send_changes_or_restore(m_changed, before,
                                   [this](const ogm::Object& changes) { return SendUpdateLocked(changes); });
}

bool Element::SendUpdate(const ogm::Object& changes)
{
    const auto lock = LockChanged("Update");
    return SendUpdateLocked(changes);
}

bool Element::SendUpdateLocked(const ogm::Object& changes)
{
    const std::string text = GetUri().ToString(false);
    const auto client = GetClient();
    if (!client) {
        GetLogger().LogWarn() << "Could not update element" << text << ": HTTP client not initialized";
        return true;
    }
    if (changes.IsEmpty() || IsNew() || IsDeleted()) {
        return true;
    }
    detail::RefuseOnEventThread("Update of element " + text);
    try {
        ara::rest::Request post(ara::rest::RequestMethod::kPost, GetUri(), HandleReferences(changes));
        const auto reply = client->Send(post).get();
        if (!reply || reply->GetHeader().GetStatus() != 200) {
            return false;
        }
        m_changed->Clear();
        return true;
    } catch (const std::exception& error) {
        GetLogger().LogError() << "Could not update element" << text << ":" << error.what();
        return false;
    }
}

bool Element::Update(const ogm::Object& source)
{
    const bool result = XObject::Update(source);
    // A bare path from the server is completed from the parent, as the
    // resource does when it parses its list.
    if (source.HasField("uri") && !GetUri().HasHost()) {
        if (const auto parent = GetParent()) {
            const auto base = parent->GetUri();
            auto own = GetUri();
            const bool had_port = own.HasPort();
            if (base.HasHost()) {
                own.SetHost(base.GetHost());
                if (!own.HasScheme() && base.HasScheme()) {
                    own.SetScheme(base.GetScheme());
                }
                if (!had_port && base.HasPort()) {
                    own.SetPort(base.GetPort());
                }
                SetUri(own);
            }
        }
    }
    std::shared_ptr<XObject> root;
    try {
        root = std::dynamic_pointer_cast<XObject>(GetRoot());
    } catch (const std::bad_weak_ptr&) {
        return result;
    }
    if (!root || root->GetObjectType() != kServiceRegistry) {
        return result;
    }
    ogm::Visit(source, [&](const ogm::Field& field) {
        const auto* value = field.GetValue();
        if (value == nullptr || value->GetType() != ogm::kObject) {
            return;
        }
        const auto& reference = static_cast<const ogm::Object&>(*value);
        if (!names_an_object(reference)) {
            return;
        }
        const auto target = root->FindKnownByUri(ogm::Get<ogm::String>(reference, "uri").GetValue());
        if (target && target.get() != this) {
            target->Update(reference);
        }
    });
    return result;
}

int Element::GetObjectType() const
{
    return kElement;
}

bool Element::Fetch()
{
    return Refresh(false);
}

bool Element::Refresh(bool slash)
{
    {
        const auto lock = LockChanged("Refresh");
        if (m_changed) {
            m_changed->Clear();
        }
    }
    return XObject::Refresh(slash);
}

} // namespace wexa
