#include "wexa/transaction.h"

#include <exception>
#include <stdexcept>

#include "ara/log/logger.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "wexa/base_type.h"
#include "wexa/util/log_level.h"

namespace wexa {

Transaction::Transaction(std::weak_ptr<BaseType> object, std::weak_ptr<Transaction> previous,
                         std::shared_ptr<std::recursive_mutex> commit_mutex,
                         const std::reference_wrapper<ara::log::Logger>& logger)
    : m_object(std::move(object)),
      m_changes(ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator())),
      m_removals(ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator())),
      m_previous(std::move(previous)),
      m_commit_mutex(std::move(commit_mutex)),
      m_logger(logger)
{
}

Transaction::~Transaction()
{
    if (m_auto_commit.load() && m_active.load()) {
        (void)Commit();
    }
}

bool Transaction::AddFieldWith(const std::string& name, detail::MakeValue make)
{
    std::lock_guard lock(m_mutex);
    if (!m_changes) {
        return false;
    }
    if (HolderLocked(name) == nullptr) {
        m_changes->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name, make()));
    }
    return true;
}

bool Transaction::RemoveField(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    if (!m_removals) {
        return false;
    }
    m_removals->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name));
    return true;
}

bool Transaction::AppendChange(ara::rest::Pointer<ara::rest::ogm::Field>& field)
{
    std::lock_guard lock(m_mutex);
    if (!m_changes) {
        return false;
    }
    m_changes->Append(std::move(field));
    return true;
}

const ara::rest::ogm::Object* Transaction::HolderLocked(const std::string& name) const
{
    if (m_changes && m_changes->HasField(name)) {
        return m_changes.get();
    }
    if (m_committing != nullptr && m_committing->HasField(name)) {
        return m_committing;
    }
    return nullptr;
}

// The previous transaction is asked once this one's lock is let go: no
// thread ever holds the locks of two transactions at once.
bool Transaction::HasField(const std::string& name) const
{
    std::shared_ptr<Transaction> previous;
    {
        std::lock_guard lock(m_mutex);
        if (HolderLocked(name) != nullptr) {
            return true;
        }
        previous = m_previous.lock();
    }
    return previous && previous->HasField(name);
}

template <typename V, typename R>
R Transaction::ReadValue(const std::string& name) const
{
    std::shared_ptr<Transaction> previous;
    {
        std::lock_guard lock(m_mutex);
        if (const auto* holder = HolderLocked(name)) {
            return ara::rest::ogm::Get<V>(*holder, name).GetValue();
        }
        previous = m_previous.lock();
        if (!previous) {
            if (!m_changes) {
                throw ara::rest::DataModelException("Field '" + name + "' does not exist");
            }
            return ara::rest::ogm::Get<V>(*m_changes, name).GetValue();
        }
    }
    return previous->ReadValue<V, R>(name);
}

std::string Transaction::GetStringValue(const std::string& name) const
{
    return ReadValue<ara::rest::ogm::String, std::string>(name);
}

long Transaction::GetIntValue(const std::string& name) const
{
    return ReadValue<ara::rest::ogm::Int, long>(name);
}

template <typename V, typename R>
Transaction::Write Transaction::WriteChange(const std::string& name, const R& value)
{
    std::lock_guard lock(m_mutex);
    if (!m_changes) {
        return Write::kEnded;
    }
    if (HolderLocked(name) != nullptr && ReadValue<V, R>(name) == value) {
        // Recorded already, or being written with that value.
        return Write::kUnchanged;
    }
    if (!m_changes->HasField(name)) {
        m_changes->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name,
                                                                       detail::EmptyValue<V>()));
    }
    ara::rest::ogm::SetValue<V>(m_changes, name, value);
    return Write::kChanged;
}

Transaction::Write Transaction::SetStringChange(const std::string& name, const std::string& text)
{
    return WriteChange<ara::rest::ogm::String, std::string>(name, text);
}

Transaction::Write Transaction::SetIntChange(const std::string& name, long value)
{
    return WriteChange<ara::rest::ogm::Int, long>(name, value);
}

Transaction::Batch Transaction::CopyBatch() const
{
    std::lock_guard lock(m_mutex);
    if (!m_changes || !m_removals) {
        throw std::domain_error("Already committed or rolledback");
    }
    return {ara::rest::ogm::Copy(*m_changes, ara::rest::GetDefaultAllocator()),
            ara::rest::ogm::Copy(*m_removals, ara::rest::GetDefaultAllocator())};
}

bool Transaction::AskPreCommit(BaseType& object, const ara::rest::ogm::Object& changes)
{
    const auto callback = object.GetPreTransactionCommitCallback();
    if (callback && !callback(changes)) {
        m_logger.get().LogWarn() << "Transaction failed to commit because it was prevented with pre commit callback";
        return false;
    }
    return true;
}

bool Transaction::CallPreTransactionCommitCallback(const std::shared_ptr<BaseType>& object)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_changes) {
            return true;
        }
    }
    return AskPreCommit(*object, *CopyBatch().changes);
}

void Transaction::UpdateXObject(const std::shared_ptr<BaseType>& object)
{
    const Batch batch = CopyBatch();
    object->ApplyBatch(*batch.changes, *batch.removals);
}

Transaction::Batch Transaction::TakeBatch()
{
    std::lock_guard lock(m_mutex);
    if (!m_changes || !m_removals) {
        throw std::domain_error("Already committed or rolledback");
    }
    Batch fresh{ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator()),
                ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator())};
    Batch taken{std::move(m_changes), std::move(m_removals)};
    m_changes = std::move(fresh.changes);
    m_removals = std::move(fresh.removals);
    m_committing = taken.changes.get();
    return taken;
}

void Transaction::PutBack(Batch taken)
{
    std::lock_guard lock(m_mutex);
    m_committing = nullptr;
    if (!m_changes || !m_removals) {
        // Rolled back meanwhile: nothing is kept.
        return;
    }
    for (auto& field : *m_changes) {
        if (!field) {
            continue;
        }
        const auto it = taken.changes->Find(field->GetName());
        if (it != taken.changes->end()) {
            taken.changes->Replace(it, std::move(field));
        } else {
            taken.changes->Append(std::move(field));
        }
    }
    for (auto& field : *m_removals) {
        if (field) {
            taken.removals->Append(std::move(field));
        }
    }
    // The emptied ones are freed once the lock is released.
    std::swap(m_changes, taken.changes);
    std::swap(m_removals, taken.removals);
}

bool Transaction::EndUnlessMoreCame()
{
    ara::rest::Pointer<ara::rest::ogm::Object> changes;
    ara::rest::Pointer<ara::rest::ogm::Object> removals;
    std::lock_guard lock(m_mutex);
    m_committing = nullptr;
    if (m_changes && m_removals && (!m_changes->IsEmpty() || !m_removals->IsEmpty())) {
        return false;
    }
    // Committed now, also where a rollback ended it while the batch was
    // written: that batch is in the object.
    m_active.store(false);
    m_committed.store(true);
    changes = std::move(m_changes);
    removals = std::move(m_removals);
    return true;
}

void Transaction::End(std::atomic<bool>& outcome)
{
    // The batch is freed once the lock is released.
    ara::rest::Pointer<ara::rest::ogm::Object> changes;
    ara::rest::Pointer<ara::rest::ogm::Object> removals;
    {
        std::lock_guard lock(m_mutex);
        m_active.store(false);
        outcome.store(true);
        changes = std::move(m_changes);
        removals = std::move(m_removals);
    }
}

void Transaction::SetStateToCommitted() { End(m_committed); }

void Transaction::SetStateToRollbacked() { End(m_rolled_back); }

void Transaction::CallPostTransactionCallback(const std::shared_ptr<BaseType>& object)
{
    if (const auto callback = object->GetPostTransactionCommitCallback()) {
        callback(object);
    }
}

bool Transaction::CommitSteps()
{
    if (m_rolled_back.load()) {
        if (util::LogLevel::IsDebugEnabled(m_logger.get())) {
            m_logger.get().LogDebug() << "Transaction commit canceled, already rolledback";
        }
        return false;
    }
    // A previous transaction that has ended (committed on its own, or
    // rolled back) holds nothing for this one any more; asking it to commit
    // again would fail for ever and wedge every later transaction. One that
    // another thread ended while this commit asked it counts as ended too:
    // only a previous transaction still active has really failed.
    if (const auto previous = m_previous.lock();
        previous && previous->IsActive() && !previous->Commit() && previous->IsActive()) {
        m_logger.get().LogWarn() << "Transaction failed to commit because previous transaction failed";
        return false;
    }
    if (!m_active.load()) {
        m_logger.get().LogWarn() << "Transaction failed to commit because it is not active";
        return false;
    }
    const std::shared_ptr<BaseType> object = m_object.lock();
    if (!object) {
        m_logger.get().LogWarn() << "Transaction failed to commit because no xobject assigned to transaction";
        SetStateToCommitted();
        return true;
    }
    // What a setter records while a batch is written goes into a fresh one,
    // written in turn: the transaction ends only once none came.
    do {
        Batch batch = TakeBatch();
        if (!AskPreCommit(*object, *batch.changes)) {
            PutBack(std::move(batch));
            return false;
        }
        try {
            object->ApplyBatch(*batch.changes, *batch.removals);
        } catch (...) {
            PutBack(std::move(batch));
            throw;
        }
    } while (!EndUnlessMoreCame());
    // The batch is in the object: a failing notification does not make the
    // commit a failure.
    try {
        CallPostTransactionCallback(object);
    } catch (const std::exception& e) {
        m_logger.get().LogWarn() << "Transaction committed, post commit callback throws: " << e.what();
    } catch (...) {
        m_logger.get().LogWarn() << "Transaction committed, post commit callback throws: unknown exception";
    }
    return true;
}

bool Transaction::Commit()
{
    try {
        // The object's one lock, not one per transaction: a later commit
        // commits the earlier ones under it, and a callback of an earlier
        // commit may commit the later ones; with a lock each, those two
        // would take them in opposite orders.
        std::lock_guard commit_lock(*m_commit_mutex);
        if (m_in_commit) {
            m_logger.get().LogWarn() << "Transaction failed to commit because it is already committing";
            return false;
        }
        m_in_commit = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{m_in_commit};
        return CommitSteps();
    } catch (const std::exception& e) {
        m_logger.get().LogWarn() << "Transaction failed to commit: " << e.what();
    } catch (...) {
        m_logger.get().LogWarn() << "Transaction failed to commit: unknown error";
    }
    return false;
}

void Transaction::Rollback()
{
    if (const auto previous = m_previous.lock()) {
        previous->Rollback();
    }
    SetStateToRollbacked();
}

} // namespace wexa
