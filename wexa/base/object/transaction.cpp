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
                         const std::reference_wrapper<ara::log::Logger>& logger)
    : m_object(std::move(object)),
      m_changes(ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator())),
      m_removals(ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator())),
      m_previous(std::move(previous)),
      m_logger(logger)
{
}

Transaction::~Transaction()
{
    if (m_auto_commit.load() && m_active.load()) {
        (void)Commit();
    }
}

void Transaction::AddFieldWith(const std::string& name, detail::MakeValue make)
{
    std::lock_guard lock(m_mutex);
    if (m_changes && !m_changes->HasField(name)) {
        m_changes->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name, make()));
    }
}

void Transaction::RemoveField(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    if (m_removals) {
        m_removals->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name));
    }
}

void Transaction::AppendChange(ara::rest::Pointer<ara::rest::ogm::Field> field)
{
    std::lock_guard lock(m_mutex);
    if (m_changes) {
        m_changes->Append(std::move(field));
    }
}

bool Transaction::HasField(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    if (m_changes && m_changes->HasField(name)) {
        return true;
    }
    const auto previous = m_previous.lock();
    return previous && previous->HasField(name);
}

template <typename V, typename R>
R Transaction::ReadValue(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto previous = m_previous.lock();
    if ((m_changes && m_changes->HasField(name)) || !previous) {
        if (!m_changes) {
            throw ara::rest::DataModelException("Field '" + name + "' does not exist");
        }
        return ara::rest::ogm::Get<V>(*m_changes, name).GetValue();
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
bool Transaction::WriteChange(const std::string& name, const R& value)
{
    std::lock_guard lock(m_mutex);
    if (!m_changes) {
        return false;
    }
    if (m_changes->HasField(name)) {
        if (ReadValue<V, R>(name) == value) {
            return false;
        }
    } else {
        AddFieldWith(name, &detail::EmptyValue<V>);
    }
    ara::rest::ogm::SetValue<V>(m_changes, name, value);
    return true;
}

bool Transaction::SetStringChange(const std::string& name, const std::string& text)
{
    return WriteChange<ara::rest::ogm::String, std::string>(name, text);
}

bool Transaction::SetIntChange(const std::string& name, long value)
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
    const Batch batch = CopyBatch();
    if (!AskPreCommit(*object, *batch.changes)) {
        return false;
    }
    object->ApplyBatch(*batch.changes, *batch.removals);
    SetStateToCommitted();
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
        std::lock_guard commit_lock(m_commit_mutex);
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
