#include "wexa/base_type.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <ostream>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "ara/rest/iterator_range.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/visit.h"
#include "ara/rest/serialize/json_serializer.h"
#include "wexa/transaction.h"

namespace wexa {
namespace {

// The commit whose batch this thread is writing, innermost first: only the
// callbacks of that one object are held back.
struct CommitScope {
    const BaseType* object;
    std::vector<std::function<void()>>* deferred;
    CommitScope* outer;
};

thread_local CommitScope* t_commit_scope = nullptr;

class ScopeGuard {
public:
    explicit ScopeGuard(CommitScope& scope) : m_scope(scope) { t_commit_scope = &m_scope; }
    ~ScopeGuard() { t_commit_scope = m_scope.outer; }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    CommitScope& m_scope;
};

bool Skipped(const std::string& name, std::initializer_list<std::string> skip)
{
    return std::find(skip.begin(), skip.end(), name) != skip.end();
}

} // namespace

BaseType::BaseType()
    : m_ogm(Init()),
      m_transactions(ara::rest::StdAllocator<std::weak_ptr<Transaction>>(ara::rest::GetDefaultAllocator())),
      m_logger(ara::log::CreateLogger("WEXA", "NX WEXA"))
{
}

BaseType::~BaseType()
{
    ResetCallbacks();
}

ara::rest::Pointer<ara::rest::ogm::Object> BaseType::Init()
{
    return ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
}

bool BaseType::HasField(const std::string& name) const
{
    std::lock_guard lock(m_data_mutex);
    return m_ogm && m_ogm->HasField(name);
}

// A transaction that ended after it was found records nothing: the change
// then goes where changes go now (a later transaction, or the graph).
void BaseType::AddFieldWith(const std::string& name, detail::MakeValue make)
{
    while (const auto transaction = GetLatestActiveTransaction()) {
        if (transaction->AddFieldWith(name, make)) {
            return;
        }
    }
    auto field = ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name, make());
    std::lock_guard lock(m_data_mutex);
    m_ogm->Append(std::move(field));
}

bool BaseType::RecordRemoval(const std::string& name)
{
    while (const auto transaction = GetLatestActiveTransaction()) {
        if (transaction->RemoveField(name)) {
            return true;
        }
    }
    return false;
}

void BaseType::RemoveField(const std::string& name)
{
    if (RecordRemoval(name)) {
        return;
    }
    std::lock_guard lock(m_data_mutex);
    if (const auto it = m_ogm->Find(name); it != m_ogm->end()) {
        m_ogm->Remove(it);
    }
}

ara::rest::Pointer<ara::rest::ogm::Object> BaseType::ToOGM() const
{
    std::lock_guard lock(m_data_mutex);
    if (!m_ogm) {
        return {};
    }
    return ara::rest::ogm::Copy(*m_ogm, ara::rest::GetDefaultAllocator());
}

bool BaseType::Update(const ara::rest::ogm::Object& source)
{
    return UpdateWithoutCallback(source, {});
}

bool BaseType::Update(const ara::rest::ogm::Array& source)
{
    bool applied = false;
    // Visit passes on elements that are no object, and logs and passes
    // over an element whose examination throws.
    ara::rest::ogm::Visit(source, [this, &applied](const ara::rest::ogm::Object& element) -> bool {
        if (!element.HasField("id") || !HasField("id")) {
            return false;
        }
        const std::string id = ara::rest::ogm::Get<ara::rest::ogm::String>(element, "id").GetValue();
        if (id != GetStringValue("id")) {
            return false;
        }
        Update(element);
        applied = true;
        return true;
    });
    return applied;
}

void BaseType::RemoveFields(const ara::rest::ogm::Object& names)
{
    RemoveFieldsWithoutCallback(names);
}

void BaseType::RemoveFieldsWithoutCallback(const ara::rest::ogm::Object& names)
{
    std::lock_guard lock(m_data_mutex);
    for (const auto& field : names) {
        if (!field) {
            continue;
        }
        if (const auto it = m_ogm->Find(field->GetName()); it != m_ogm->end()) {
            m_ogm->Remove(it);
        }
    }
}

bool BaseType::UpdateWithoutCallback(const ara::rest::ogm::Object& source)
{
    return UpdateWithoutCallback(source, {});
}

bool BaseType::UpdateWithoutCallback(const ara::rest::ogm::Object& source, std::initializer_list<std::string> skip)
{
    std::lock_guard lock(m_data_mutex);
    bool changed = false;
    for (const auto& field : source) {
        if (!field || Skipped(field->GetName(), skip)) {
            continue;
        }
        const auto it = m_ogm->Find(field->GetName());
        if (it == m_ogm->end()) {
            m_ogm->Append(ara::rest::ogm::Copy(*field, ara::rest::GetDefaultAllocator()));
            changed = true;
        } else if (!*it || **it != *field) {
            m_ogm->Replace(it, ara::rest::ogm::Copy(*field, ara::rest::GetDefaultAllocator()));
            changed = true;
        }
    }
    return changed;
}

std::string BaseType::ToString() const
{
    return ara::rest::serialize::JSONSerializer().Serialize(ToOGM());
}

std::ostream& operator<<(std::ostream& out, const BaseType& object)
{
    return out << object.ToString();
}

BaseType::PreTransactionCommitCallback BaseType::GetPreTransactionCommitCallback()
{
    std::lock_guard lock(m_callback_mutex);
    return m_pre_transaction_commit;
}

BaseType::PostTransactionCommitCallback BaseType::GetPostTransactionCommitCallback()
{
    std::lock_guard lock(m_callback_mutex);
    return m_post_transaction_commit;
}

void BaseType::SetPreTransactionCommitCallback(PreTransactionCommitCallback callback)
{
    ReplaceCallback(m_pre_transaction_commit, std::move(callback));
}

void BaseType::SetPostTransactionCommitCallback(const PostTransactionCommitCallback& callback)
{
    ReplaceCallback(m_post_transaction_commit, callback);
}

void BaseType::ResetCallbacks()
{
    PreTransactionCommitCallback pre;
    PostTransactionCommitCallback post;
    {
        std::lock_guard lock(m_callback_mutex);
        pre.swap(m_pre_transaction_commit);
        post.swap(m_post_transaction_commit);
    }
    // What the callbacks captured is released here, outside the lock.
}

// Nothing commits under the list's lock: a commit of this object may be
// asking for it (its write reads the Uri through the list, its callbacks ask
// for the name), and the last reference to an active auto-commit transaction
// commits when it goes. So every transaction these take out of the list
// under the lock is let go of only after it.
std::shared_ptr<Transaction> BaseType::BeginTransaction(bool auto_commit)
{
    std::shared_ptr<BaseType> self = shared_from_this();
    std::vector<std::shared_ptr<Transaction>> pruned;
    std::shared_ptr<Transaction> previous;
    std::shared_ptr<Transaction> transaction;
    {
        std::lock_guard lock(m_transaction_mutex);
        PruneLocked(pruned);
        // Found and followed under one hold: two transactions begun at once
        // never take the same previous one.
        previous = LatestActiveLocked();
        transaction = ara::rest::MakeSharedPointer<Transaction>(
            std::weak_ptr<BaseType>(self), std::weak_ptr<Transaction>(previous), m_commit_mutex,
            std::reference_wrapper<ara::log::Logger>(m_logger));
        transaction->SetAutoCommit(auto_commit);
        m_transactions.push_back(transaction);
    }
    return transaction;
}

// An ended transaction that goes here commits nothing: only an active one
// does, and that one is handed to the caller.
std::shared_ptr<Transaction> BaseType::LatestActiveLocked() const
{
    for (auto it = m_transactions.rbegin(); it != m_transactions.rend(); ++it) {
        if (auto transaction = it->lock(); transaction && transaction->IsActive()) {
            return transaction;
        }
    }
    return {};
}

std::shared_ptr<Transaction> BaseType::GetLatestActiveTransaction() const
{
    std::lock_guard lock(m_transaction_mutex);
    return LatestActiveLocked();
}

bool BaseType::InTransaction() const
{
    return static_cast<bool>(GetLatestActiveTransaction());
}

std::size_t BaseType::GetNumberOfTransactions() const
{
    std::lock_guard lock(m_transaction_mutex);
    return m_transactions.size();
}

std::size_t BaseType::GetNumberOfActiveTransactions() const
{
    // Counted on a copy of the list: a transaction counted may be the last
    // reference to an active auto-commit one, which commits as it goes.
    std::vector<std::weak_ptr<Transaction>> entries;
    {
        std::lock_guard lock(m_transaction_mutex);
        entries.assign(m_transactions.begin(), m_transactions.end());
    }
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
        const auto transaction = entry.lock();
        return transaction && transaction->IsActive();
    }));
}

bool BaseType::CommitTransactions()
{
    // Taken under the list's lock, committed outside it: the commit runs
    // callbacks, which may begin transactions on this object from any thread.
    const auto latest = GetLatestActiveTransaction();
    return latest ? latest->Commit() : true;
}

void BaseType::RollbackTransactions()
{
    if (const auto latest = GetLatestActiveTransaction()) {
        latest->Rollback();
    }
}

void BaseType::RemoveInactiveTransactions()
{
    // Declared before the lock, so let go of after it.
    std::vector<std::shared_ptr<Transaction>> pruned;
    std::lock_guard lock(m_transaction_mutex);
    PruneLocked(pruned);
}

void BaseType::PruneLocked(std::vector<std::shared_ptr<Transaction>>& looked_at)
{
    // Room first: an allocation failing half-way through the erase would
    // leave moved-from entries behind.
    looked_at.reserve(looked_at.size() + m_transactions.size());
    std::erase_if(m_transactions, [&looked_at](const auto& entry) {
        auto transaction = entry.lock();
        if (!transaction) {
            return true;
        }
        const bool ended = !transaction->IsActive();
        looked_at.push_back(std::move(transaction));
        return ended;
    });
}

// The transaction's answer and its read are one step: a commit that ends
// between a look and a read would leave the field in neither. A field it
// does not hold is read from the graph, which a commit fills before the
// transaction lets its batch go.
std::string BaseType::GetStringValue(const std::string& name) const
{
    if (const auto transaction = GetLatestActiveTransaction()) {
        if (auto value = transaction->FindStringValue(name)) {
            return *std::move(value);
        }
    }
    std::lock_guard lock(m_data_mutex);
    return ara::rest::ogm::Get<ara::rest::ogm::String>(*m_ogm, name).GetValue();
}

long BaseType::GetIntValue(const std::string& name) const
{
    if (const auto transaction = GetLatestActiveTransaction()) {
        if (const auto value = transaction->FindIntValue(name)) {
            return *value;
        }
    }
    std::lock_guard lock(m_data_mutex);
    return ara::rest::ogm::Get<ara::rest::ogm::Int>(*m_ogm, name).GetValue();
}

bool BaseType::IsDeferringCallbacks() const
{
    for (const CommitScope* scope = t_commit_scope; scope != nullptr; scope = scope->outer) {
        if (scope->object == this) {
            return true;
        }
    }
    return false;
}

void BaseType::DeferCallback(std::function<void()> call)
{
    for (CommitScope* scope = t_commit_scope; scope != nullptr; scope = scope->outer) {
        if (scope->object == this) {
            scope->deferred->push_back(std::move(call));
            return;
        }
    }
    call();
}

void BaseType::WriteBatchLocked(const ara::rest::ogm::Object& changes, const ara::rest::ogm::Object& removals,
                                std::vector<std::function<void()>>& deferred)
{
    // What the graph was, to put back when the write fails half-way.
    auto before = ara::rest::ogm::Copy(*m_ogm, ara::rest::GetDefaultAllocator());
    std::vector<std::function<void()>> asked;
    CommitScope scope{this, &asked, t_commit_scope};
    ScopeGuard guard(scope);
    try {
        Update(changes);
        RemoveFields(removals);
    } catch (...) {
        m_ogm->Clear();
        m_ogm->Append(
            ara::rest::IteratorRange(std::make_move_iterator(before->begin()), std::make_move_iterator(before->end())));
        throw;
    }
    for (auto& call : asked) {
        deferred.push_back(std::move(call));
    }
}

void BaseType::RunDeferred(std::vector<std::function<void()>>& deferred)
{
    for (auto& call : deferred) {
        try {
            call();
        } catch (const std::exception& e) {
            m_logger.LogError() << "Commit callback throws: " << e.what();
        } catch (...) {
            m_logger.LogError() << "Commit callback throws: unknown exception";
        }
    }
}

void BaseType::ApplyBatch(const ara::rest::ogm::Object& changes, const ara::rest::ogm::Object& removals)
{
    std::vector<std::function<void()>> deferred;
    {
        std::lock_guard lock(m_data_mutex);
        WriteBatchLocked(changes, removals, deferred);
    }
    RunDeferred(deferred);
}

} // namespace wexa
