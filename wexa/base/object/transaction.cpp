#include "wexa/transaction.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ara/log/logger.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "wexa/base_type.h"
#include "wexa/detail/container_thread.h"
#include "wexa/detail/outside_commits.h"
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
    std::unique_lock lock(m_mutex);
    WaitForRecordingLocked(lock);
    if (!m_changes) {
        return false;
    }
    if (HolderLocked(name) == nullptr) {
        ChangesLocked()->Append(
            ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name, make()));
    }
    return true;
}

bool Transaction::RemoveField(const std::string& name)
{
    std::unique_lock lock(m_mutex);
    WaitForRecordingLocked(lock);
    if (!m_removals) {
        return false;
    }
    RemovalsLocked()->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name));
    return true;
}

bool Transaction::AppendChange(ara::rest::Pointer<ara::rest::ogm::Field>& field)
{
    std::unique_lock lock(m_mutex);
    WaitForRecordingLocked(lock);
    if (!m_changes) {
        return false;
    }
    ChangesLocked()->Append(std::move(field));
    return true;
}

void Transaction::WaitForRecordingLocked(std::unique_lock<std::recursive_mutex>& lock)
{
    // Ends once the commit holding recorders off has ended (closed the
    // transaction, put its batch back, or met a rollback): each of those
    // lets them on under m_mutex. A rollback ends the transaction at once.
    // The commit itself waits for no recorder.
    const auto self = std::this_thread::get_id();
    m_recording.wait(lock, [&] { return m_holding_off == std::thread::id() || m_holding_off == self || !m_changes; });
}

void Transaction::LetRecordersOnLocked()
{
    if (m_holding_off != std::thread::id()) {
        m_holding_off = {};
        m_recording.notify_all();
    }
}

ara::rest::Pointer<ara::rest::ogm::Object>& Transaction::ChangesLocked()
{
    return m_writing.changes && m_vetting == std::this_thread::get_id() ? m_writing.changes : m_changes;
}

ara::rest::Pointer<ara::rest::ogm::Object>& Transaction::RemovalsLocked()
{
    return m_writing.removals && m_vetting == std::this_thread::get_id() ? m_writing.removals : m_removals;
}

const ara::rest::ogm::Object* Transaction::HolderLocked(const std::string& name) const
{
    if (m_changes && m_changes->HasField(name)) {
        return m_changes.get();
    }
    if (m_writing.changes && m_writing.changes->HasField(name)) {
        return m_writing.changes.get();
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
std::optional<R> Transaction::FindValue(const std::string& name) const
{
    std::shared_ptr<Transaction> previous;
    {
        std::lock_guard lock(m_mutex);
        if (const auto* holder = HolderLocked(name)) {
            return ara::rest::ogm::Get<V>(*holder, name).GetValue();
        }
        previous = m_previous.lock();
    }
    if (!previous) {
        return std::nullopt;
    }
    return previous->FindValue<V, R>(name);
}

std::optional<std::string> Transaction::FindStringValue(const std::string& name) const
{
    return FindValue<ara::rest::ogm::String, std::string>(name);
}

std::optional<long> Transaction::FindIntValue(const std::string& name) const
{
    return FindValue<ara::rest::ogm::Int, long>(name);
}

std::string Transaction::GetStringValue(const std::string& name) const
{
    if (auto value = FindStringValue(name)) {
        return *std::move(value);
    }
    throw ara::rest::DataModelException("Field '" + name + "' does not exist");
}

long Transaction::GetIntValue(const std::string& name) const
{
    if (const auto value = FindIntValue(name)) {
        return *value;
    }
    throw ara::rest::DataModelException("Field '" + name + "' does not exist");
}

template <typename V, typename R>
Transaction::Write Transaction::WriteChange(const std::string& name, const R& value)
{
    std::unique_lock lock(m_mutex);
    WaitForRecordingLocked(lock);
    if (!m_changes) {
        return Write::kEnded;
    }
    if (const auto* holder = HolderLocked(name);
        holder != nullptr && ara::rest::ogm::Get<V>(*holder, name).GetValue() == value) {
        // Recorded already, or being written with that value.
        return Write::kUnchanged;
    }
    auto& target = ChangesLocked();
    if (!target->HasField(name)) {
        target->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name,
                                                                     detail::EmptyValue<V>()));
    }
    ara::rest::ogm::SetValue<V>(target, name, value);
    if (target != m_changes) {
        // The veto's own value is the latest: one recorded meanwhile by
        // another thread must not be folded in over it.
        for (auto it = m_changes->Find(name); it != m_changes->end(); it = m_changes->Find(name)) {
            m_changes->Remove(it);
        }
    }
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
    // Looked at and copied in one step: a rollback between a look and a
    // copy made this throw instead of answering that nothing is left.
    ara::rest::Pointer<ara::rest::ogm::Object> changes;
    {
        std::lock_guard lock(m_mutex);
        if (!m_changes) {
            return true;
        }
        changes = ara::rest::ogm::Copy(*m_changes, ara::rest::GetDefaultAllocator());
    }
    return AskPreCommit(*object, *changes);
}

void Transaction::UpdateXObject(const std::shared_ptr<BaseType>& object)
{
    const Batch batch = CopyBatch();
    object->ApplyBatch(*batch.changes, *batch.removals);
}

void Transaction::TakeBatch()
{
    Batch fresh{ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator()),
                ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator())};
    std::lock_guard lock(m_mutex);
    if (!m_changes || !m_removals) {
        throw std::domain_error("Already committed or rolledback");
    }
    m_writing = {std::move(m_changes), std::move(m_removals)};
    m_changes = std::move(fresh.changes);
    m_removals = std::move(fresh.removals);
}

void Transaction::Fold(Batch& earlier, Batch& later)
{
    for (auto& field : *later.changes) {
        if (!field) {
            continue;
        }
        const auto it = earlier.changes->Find(field->GetName());
        if (it != earlier.changes->end()) {
            earlier.changes->Replace(it, std::move(field));
        } else {
            earlier.changes->Append(std::move(field));
        }
    }
    for (auto& field : *later.removals) {
        if (field) {
            earlier.removals->Append(std::move(field));
        }
    }
    later.changes->Clear();
    later.removals->Clear();
}

bool Transaction::CameMeanwhileLocked() const
{
    return m_changes && m_removals && (!m_changes->IsEmpty() || !m_removals->IsEmpty());
}

void Transaction::PutBack()
{
    // Freed once the lock is released.
    Batch dropped;
    std::lock_guard lock(m_mutex);
    m_vetting = {};
    LetRecordersOnLocked();
    if (!m_changes || !m_removals) {
        // Rolled back meanwhile: nothing is kept.
        dropped = std::move(m_writing);
        return;
    }
    dropped = FoldBackLocked();
}

Transaction::Batch Transaction::FoldBackLocked()
{
    Batch meanwhile{std::move(m_changes), std::move(m_removals)};
    Fold(m_writing, meanwhile);
    m_changes = std::move(m_writing.changes);
    m_removals = std::move(m_writing.removals);
    return meanwhile;
}

bool Transaction::AskVeto(BaseType& object)
{
    {
        std::lock_guard lock(m_mutex);
        m_vetting = std::this_thread::get_id();
    }
    bool allowed = false;
    try {
        allowed = AskPreCommit(object, *m_writing.changes);
    } catch (...) {
        PutBack();
        throw;
    }
    if (!allowed) {
        PutBack();
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_vetting = {};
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
        // Recorders held off by a commit learn at once that it has ended.
        m_recording.notify_all();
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
    // only a previous transaction still active has really failed (refused,
    // or its write failed), and this batch must not overtake it.
    if (const auto previous = m_previous.lock(); previous && previous->IsActive()) {
        (void)previous->Commit();
        if (previous->IsActive()) {
            m_logger.get().LogWarn() << "Transaction failed to commit because previous transaction failed";
            return false;
        }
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
    // Let go of only once every lock is: what the batch holds is freed
    // here, after the last reader that could reach it.
    Batch spent;
    std::vector<std::function<void()>> deferred;
    {
        // Whatever way the commit ends, recorders held off go on.
        struct HeldOff {
            Transaction& transaction;
            ~HeldOff()
            {
                std::lock_guard lock(transaction.m_mutex);
                transaction.LetRecordersOnLocked();
            }
        } held_off{*this};
        // Closed under the data lock and written before it goes: a reader
        // or a setter that finds the transaction closed reaches the object
        // only once the batch is in it.
        std::unique_lock data(object->m_data_mutex, std::defer_lock);
        TakeBatch();
        // Asked at most twice: what other threads record from the second
        // asking on waits for the end of this commit.
        for (;;) {
            if (!AskVeto(*object)) {
                return false;
            }
            data.lock();
            std::lock_guard lock(m_mutex);
            if (m_rolled_back.load()) {
                // Rolled back while the veto was asked: nothing is written.
                spent = std::move(m_writing);
                if (util::LogLevel::IsDebugEnabled(m_logger.get())) {
                    m_logger.get().LogDebug() << "Transaction commit canceled, already rolledback";
                }
                return false;
            }
            if (!CameMeanwhileLocked()) {
                // Recorders held off find it closed and record where
                // changes go now: after the batch.
                m_active.store(false);
                spent = {std::move(m_changes), std::move(m_removals)};
                LetRecordersOnLocked();
                break;
            }
            // The veto agreed to less than would be written: it is asked
            // again with the whole, and other threads' recorders wait from
            // this moment, so that nothing comes during that last asking.
            // Recorded then and left in the transaction, a change was lost
            // once the commit had answered true and the owner let the
            // transaction go.
            Batch meanwhile{std::move(m_changes), std::move(m_removals)};
            Fold(m_writing, meanwhile);
            m_changes = std::move(meanwhile.changes);
            m_removals = std::move(meanwhile.removals);
            m_holding_off = std::this_thread::get_id();
            data.unlock();
        }
        try {
            object->WriteBatchLocked(*m_writing.changes, *m_writing.removals, deferred);
        } catch (...) {
            std::lock_guard lock(m_mutex);
            // The object is as it was: so is the transaction, with its
            // batch (what came after the close went elsewhere).
            if (m_rolled_back.load()) {
                spent = std::move(m_writing);
            } else {
                m_changes = std::move(m_writing.changes);
                m_removals = std::move(m_writing.removals);
                m_active.store(true);
            }
            throw;
        }
        std::lock_guard lock(m_mutex);
        // Committed once it is closed, also where a rollback ended it while
        // the batch was written: that batch is in the object.
        m_committed.store(true);
        spent = std::move(m_writing);
    }
    spent = {};
    object->RunDeferred(deferred);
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
    const bool committed = CommitUnderLock();
    // What the callbacks kept for after the commit lock (the server's
    // notifications, which take its tree lock) is made here, once the
    // outermost commit of this thread has let its lock go.
    detail::MakeKeptCalls(m_logger.get());
    return committed;
}

bool Transaction::CommitUnderLock()
{
    try {
        // The veto and the callbacks run under the commit lock, and a list
        // callback on another thread may commit this object: a list change
        // they make must not wait for that callback to make room. Counted
        // from before the lock to after it, so that the list calls such a
        // change owes are made with the lock let go.
        const detail::HeldLockScope counted;
        // The object's one lock, not one per transaction: a later commit
        // commits the earlier ones under it, and a callback of an earlier
        // commit may commit the later ones; with a lock each, those two
        // would take them in opposite orders.
        std::lock_guard commit_lock(*m_commit_mutex);
        const detail::CommitLockScope in_commit;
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
