#pragma once

// The transactional object under every object of the web-service layer: it
// owns the object graph, guards it, keeps the transactions begun on it and
// holds the two transaction-commit callbacks (a veto before a commit, a
// notification after it).
//
// Only adding and removing single fields go through the active
// transaction; Update, UpdateWithoutCallback and RemoveFields always write
// the committed graph, which is what lets a commit apply its batch through
// them.
//
// Locks: the callback lock guards the callbacks (here and in BaseXObject);
// the data lock (recursive) the graph; the transaction lock (recursive) the
// list of transactions. No callback runs while any of them is held: the
// callbacks are copied out first, and those that a derived class's Update
// or RemoveFields runs while a commit writes its batch are held back until
// the batch is written and the data lock released; a callback replaced
// is let go of after the callback lock, since what it holds may call back.
// No transaction is let go of under the transaction lock: the last
// reference to an active auto-commit transaction commits as it goes, and a
// commit on another thread may be asking for that lock. The commit lock
// (recursive, shared with the transactions) serialises the commits of the
// object's transactions and is held while their callbacks run (see
// transaction.h).

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "wexa/detail/empty_value.h"

namespace ara::log {
class Logger;
}

namespace wexa {

class Transaction;

class BaseType : public std::enable_shared_from_this<BaseType> {
public:
    using PostTransactionCommitCallback = std::function<void(std::shared_ptr<BaseType>)>;
    using PreTransactionCommitCallback = std::function<bool(const ara::rest::ogm::Object&)>;

    BaseType();
    virtual ~BaseType();
    BaseType(const BaseType&) = delete;
    BaseType& operator=(const BaseType&) = delete;

    // Through the latest active transaction when there is one, else from
    // the graph (the first field of the name; nothing when there is none).
    virtual void RemoveField(const std::string& name);
    // A deep copy of the graph taken under the data lock.
    virtual ara::rest::Pointer<ara::rest::ogm::Object> ToOGM() const;
    // UpdateWithoutCallback with nothing skipped.
    virtual bool Update(const ara::rest::ogm::Object& source);
    // Applies the element of the array that carries this object's "id"
    // (through the virtual Update of an object); true when one did.
    virtual bool Update(const ara::rest::ogm::Array& source);
    virtual void RemoveFields(const ara::rest::ogm::Object& names);
    virtual PreTransactionCommitCallback GetPreTransactionCommitCallback();
    virtual PostTransactionCommitCallback GetPostTransactionCommitCallback();

    static ara::rest::Pointer<ara::rest::ogm::Object> Init();

    // The graph itself, without the data lock: callers keep writers away.
    ara::rest::ogm::Object* GetOGM() { return m_ogm.get(); }
    const ara::rest::ogm::Object* GetOGM() const { return m_ogm.get(); }
    // Whether the committed graph has the field (transactions not asked).
    bool HasField(const std::string& name) const;

    // Adds a field with an empty value of kind T (none for an object-kind
    // field) through the latest active transaction, else to the graph
    // (without looking for one of the same name).
    template <typename T>
    void AddField(const std::string& name)
    {
        AddFieldWith(name, &detail::EmptyValue<T>);
    }

    void RemoveFieldsWithoutCallback(const ara::rest::ogm::Object& names);
    // Appends copies of new fields and replaces differing ones, except the
    // names in `skip`; true when anything changed.
    bool UpdateWithoutCallback(const ara::rest::ogm::Object& source);
    bool UpdateWithoutCallback(const ara::rest::ogm::Object& source, std::initializer_list<std::string> skip);

    // The JSON text of ToOGM().
    std::string ToString() const;

    void SetPreTransactionCommitCallback(PreTransactionCommitCallback callback);
    void SetPostTransactionCommitCallback(const PostTransactionCommitCallback& callback);
    void ResetCallbacks();

    // std::bad_weak_ptr for an object not owned by a std::shared_ptr.
    std::shared_ptr<Transaction> BeginTransaction(bool auto_commit);
    std::shared_ptr<Transaction> GetLatestActiveTransaction() const;
    bool InTransaction() const;
    // Entries of the list, ended and vanished ones included until the next
    // BeginTransaction prunes them.
    std::size_t GetNumberOfTransactions() const;
    std::size_t GetNumberOfActiveTransactions() const;
    // Commits the latest active transaction (and its chain); true when
    // there is none. The list's lock is not held while it commits.
    bool CommitTransactions();
    void RollbackTransactions();
    void RemoveInactiveTransactions();

    // The text of a string field as the latest active transaction sees it,
    // else of the committed graph; DataModelException when missing.
    std::string GetStringValue(const std::string& name) const;
    // The same for a number field.
    long GetIntValue(const std::string& name) const;

    ara::log::Logger& GetLogger() const { return m_logger; }

protected:
    // Records a removal of `name` in the latest active transaction; false,
    // with nothing recorded, when there is none.
    bool RecordRemoval(const std::string& name);
    // Whether this thread is writing a commit's batch into this object:
    // callbacks are then handed to DeferCallback instead of being run.
    bool IsDeferringCallbacks() const;
    // Runs `call` once the batch is written and the data lock released
    // (dropped when the write fails); outside a commit it runs at once.
    void DeferCallback(std::function<void()> call);
    // The lock of the graph, for derived classes that read or write it.
    std::recursive_mutex& GetDataMutex() const { return m_data_mutex; }
    // Puts `callback` in `slot` under the callback lock and lets go of the
    // one it replaces after the lock: what that one captured may call back
    // into this object as it goes (a last auto-commit transaction commits).
    template <typename C>
    void ReplaceCallback(C& slot, C callback)
    {
        {
            std::lock_guard lock(m_callback_mutex);
            slot.swap(callback);
        }
    }

    std::mutex m_callback_mutex;

private:
    friend class Transaction;

    void AddFieldWith(const std::string& name, detail::MakeValue make);
    // Under the list's lock: the latest active transaction.
    std::shared_ptr<Transaction> LatestActiveLocked() const;
    // Under the list's lock: drops the entries of ended and vanished
    // transactions, and hands every living one looked at to `looked_at`,
    // so that the caller lets go of them once the lock is released.
    void PruneLocked(std::vector<std::shared_ptr<Transaction>>& looked_at);
    // A commit's write: Update with the changes, then RemoveFields with
    // the removals, all or nothing, under the data lock; the callbacks they
    // asked for run afterwards.
    void ApplyBatch(const ara::rest::ogm::Object& changes, const ara::rest::ogm::Object& removals);
    // The same write with the data lock held by the caller; the callbacks
    // it asked for are added to `deferred`, for RunDeferred once every lock
    // is let go.
    void WriteBatchLocked(const ara::rest::ogm::Object& changes, const ara::rest::ogm::Object& removals,
                          std::vector<std::function<void()>>& deferred);
    // Runs the calls in order; what one throws is logged.
    void RunDeferred(std::vector<std::function<void()>>& deferred);

    ara::rest::Pointer<ara::rest::ogm::Object> m_ogm;
    mutable std::recursive_mutex m_data_mutex;
    mutable std::recursive_mutex m_transaction_mutex;
    const std::shared_ptr<std::recursive_mutex> m_commit_mutex = std::make_shared<std::recursive_mutex>();
    std::vector<std::weak_ptr<Transaction>, ara::rest::StdAllocator<std::weak_ptr<Transaction>>> m_transactions;
    PostTransactionCommitCallback m_post_transaction_commit;
    PreTransactionCommitCallback m_pre_transaction_commit;
    ara::log::Logger& m_logger;
};

std::ostream& operator<<(std::ostream& out, const BaseType& object);

} // namespace wexa
