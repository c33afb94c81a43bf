#pragma once

// wexa::Element: the client-side proxy of one element of a remote resource.
// A property change is recorded in a set of changed fields and sent at once
// as one POST of the pending fields to the element's Uri; a 200 empties the
// set. A change that the server does not accept (another status, a failed
// exchange) is refused: the setter answers false, the local value stays and
// the change is dropped from the set again, so it is never sent later. A
// change an application's pre-property-change callback (the parent's
// effective one) refuses is neither recorded nor sent.
//
// Nothing is sent for an element without a client (it records, and serves
// as a template of changes, Resource::UpdateElements), for a new one (not in
// a resource's list) or a deleted one. Inside a transaction changes are
// recorded at the commit and sent in one POST.
//
// An update from the server replaces the element's fields; a field holding
// a reference to another object of the same service registry updates that
// object too (found among the proxies held).
//
// Several threads may change, commit and refresh one element at once: its
// changes are recorded and sent one at a time, each POST under the lock of
// the pending set (a refresh or a copy of the set waits for a POST under
// way, within the HTTP client's time-out). On a REST client's event thread
// anything that would wait for that lock refuses with LogicException, as a
// send does there.

#include <memory>
#include <mutex>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "wexa/xobject.h"

namespace wexa {

class Element : public XObject {
public:
    Element(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name);
    Element(const std::shared_ptr<ara::rest::Client>& client, const ara::rest::Uuid& id, const ara::rest::Uri& uri,
            std::string name);
    ~Element() override;

    // A deep copy of the pending changes.
    ara::rest::Pointer<ara::rest::ogm::Object> GetChangedFields() const;
    // POSTs `changes` (references reduced) to the element's Uri; true on a
    // 200 (the pending set emptied) and when nothing is to be sent.
    bool SendUpdate(const ara::rest::ogm::Object& changes);

    bool Update(const ara::rest::ogm::Object& source) override;
    using XObject::Update;
    int GetObjectType() const override;
    bool Fetch() override;
    // Drops the pending changes, then the object's refresh.
    bool Refresh(bool slash) override;

private:
    void Init();
    bool OnPropertyChange(const std::shared_ptr<BaseXObject>& object, const ara::rest::ogm::Field& field);
    bool OnCommit(const ara::rest::ogm::Object& fields);
    // Takes m_changed_mutex; on a REST client's event thread it refuses
    // (LogicException, naming `what`) rather than wait for another
    // thread's POST.
    std::unique_lock<std::mutex> LockChanged(const std::string& what) const;
    // Under m_changed_mutex.
    ara::rest::Pointer<ara::rest::ogm::Object> CopyChangedLocked() const;
    bool SendUpdateLocked(const ara::rest::ogm::Object& changes);

    // Guards m_changed, and is held across the POST of a change and its
    // restore after a failure: an element's changes go to the server one
    // set at a time and in the order they were recorded (two POSTs of one
    // element in flight could arrive the other way round, an older value
    // last), and the restore puts back exactly what was pending before,
    // as no other thread recorded anything meanwhile. The wait is bounded
    // by the HTTP client's time-out, and the send runs no callback: the
    // application's veto is asked before the lock. It nests nothing but
    // the object's member reads; the commit lock comes before it.
    mutable std::mutex m_changed_mutex;
    ara::rest::Pointer<ara::rest::ogm::Object> m_changed;
};

} // namespace wexa
