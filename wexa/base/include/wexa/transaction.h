#pragma once

// One batch of changes to one object: fields added or given a new value,
// and fields removed. Committing writes the batch into the object through
// its virtual Update and RemoveFields, so that a derived class's change
// callbacks fire. Transactions of one object form a chain: one begun while
// another is active remembers it as its previous transaction, and
// committing or rolling back the later one first does the same to the
// earlier one, unless that one has ended already.
//
// A commit takes the batch out under the transaction's lock, in one step,
// and then works without it: the pre-commit veto and every callback run
// with no lock of the transaction, nor the object's data or list lock,
// held. Commits of one object's transactions take one commit lock of that
// object (recursive), so that a chain is never locked in two orders: a
// later commit that commits the earlier ones, and a callback of an earlier
// commit that commits the later ones, both hold the one lock. It is held
// while the commit's callbacks run: a callback may commit or roll back
// transactions of the object on its own thread (a commit of a transaction
// being written is refused), but never waits for a commit of the object on
// another thread, nor for a lock whose holder may wait for one: such a call
// is kept (detail/outside_commits.h) and made once the outermost commit of
// the thread has let its lock go, before that Commit returns.
//
// The veto decides the whole commit, before anything is written: what the
// veto itself records on its own thread (a stamp, a counter) joins the
// batch it is looking at. A commit includes what was recorded up to its
// start and what other threads recorded while the veto was first asked:
// that joins the batch, and the veto is asked once more with the whole.
// From then until the commit has ended, a change another thread records in
// the transaction waits, and then goes where changes go once the commit
// has ended (a later transaction, or the object after the batch); so the
// veto is asked at most twice, and a commit that answers true has written
// everything recorded in the transaction before it returned. A writer that
// never stops cannot hold a commit, nor the object's commit lock, for as
// long as it writes; the veto must not wait for a thread that records in
// the transaction it is asked about. Once the veto agrees and nothing more
// came, the transaction is closed under the object's data lock, which the
// write keeps until the batch is in: a setter that meets it closed writes
// the object directly, after the batch. The write is all or nothing: when
// it fails, the object is left as it was and the transaction is open again
// with its batch. A refusal or a throwing veto leaves the batch in the
// transaction, what came meanwhile after it (a later value of a field
// wins). The batch being written belongs to the transaction and is let go
// under its lock once it is in the object, so a reader never follows it
// further; reads see it until then. A read along the chain holds one
// transaction's lock at a time. The change callbacks of the write run
// after the transaction ended, so what they record goes where changes go
// now.

// Created only by BaseType::BeginTransaction; owned by whoever holds the
// shared pointer. The links to the object and to the previous transaction
// are weak: a transaction keeps neither alive.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "wexa/detail/empty_value.h"

namespace ara::log {
class Logger;
}

namespace wexa {

class BaseType;
class BaseXObject;

class Transaction {
public:
    // `commit_mutex` is the object's commit lock, shared by all its
    // transactions.
    Transaction(std::weak_ptr<BaseType> object, std::weak_ptr<Transaction> previous,
                std::shared_ptr<std::recursive_mutex> commit_mutex,
                const std::reference_wrapper<ara::log::Logger>& logger);
    // Commits first when auto commit is set and the transaction is active.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool IsActive() const { return m_active.load(); }
    bool WasCommitted() const { return m_committed.load(); }
    bool WasRolledBack() const { return m_rolled_back.load(); }
    void SetAutoCommit(bool auto_commit) { m_auto_commit.store(auto_commit); }

    // True when the batch was written (or the object is gone): the
    // transaction is committed, with everything recorded in it before the
    // answer. False, with the transaction still active and its batch kept,
    // when the previous transaction fails to commit, the pre-commit
    // callback vetoes or throws, or the write fails: then nothing of the
    // batch is in the object. A transaction that has ended answers false,
    // as does one rolled back before its batch was written.
    bool Commit();
    // Rolls back the chain behind it first; never undoes a committed batch.
    void Rollback();

    // Records a field added with an empty value of kind T (once per name).
    // False when the transaction has ended: nothing was recorded. The
    // recorders wait while another thread's commit asks its veto the last
    // time (see the note at the top).
    template <typename T>
    bool AddField(const std::string& name)
    {
        return AddFieldWith(name, &detail::EmptyValue<T>);
    }
    // Records a removal (one entry per call); false when it has ended.
    bool RemoveField(const std::string& name);

    // Whether this transaction, or one before it in the chain, holds the
    // field among its changes.
    bool HasField(const std::string& name) const;
    // The text of a field as the chain sees it: from this transaction's
    // changes when it holds the field (or nothing precedes it), else from
    // the previous one. DataModelException when there is none.
    std::string GetStringValue(const std::string& name) const;
    long GetIntValue(const std::string& name) const;

    // The steps of a commit.
    bool CallPreTransactionCommitCallback(const std::shared_ptr<BaseType>& object);
    void UpdateXObject(const std::shared_ptr<BaseType>& object);
    void SetStateToCommitted();
    void SetStateToRollbacked();
    void CallPostTransactionCallback(const std::shared_ptr<BaseType>& object);

private:
    friend class BaseType;
    friend class BaseXObject;

    struct Batch {
        ara::rest::Pointer<ara::rest::ogm::Object> changes;
        ara::rest::Pointer<ara::rest::ogm::Object> removals;
    };

    bool AddFieldWith(const std::string& name, detail::MakeValue make);
    // Copies of the batch; std::domain_error "Already committed or
    // rolledback" when it is gone.
    Batch CopyBatch() const;
    bool AskPreCommit(BaseType& object, const ara::rest::ogm::Object& changes);
    bool CommitSteps();
    // Commit, but for the calls kept for after the commit lock.
    bool CommitUnderLock();
    // Asks the veto about the batch being written; false when it refused
    // (the batch is back in the changes, as when it throws).
    bool AskVeto(BaseType& object);
    // The batch recorded so far becomes the batch being written, in one
    // step; fresh objects take what is recorded from now on.
    // std::domain_error when the transaction has ended.
    void TakeBatch();
    // A veto that refused or threw: the batch being written goes back in
    // front of what was recorded meanwhile (nothing, once rolled back
    // meanwhile).
    void PutBack();
    // Under m_mutex, while open: the batch being written goes back in front
    // of what was recorded since it was taken; hands back the emptied rest.
    Batch FoldBackLocked();
    // Moves the fields of `later` into `earlier`: a change replaces one of
    // its name, removals are appended. `later` is left empty.
    static void Fold(Batch& earlier, Batch& later);
    // Whether something was recorded since the batch was taken. Under
    // m_mutex.
    bool CameMeanwhileLocked() const;
    // Under `lock` (of m_mutex), before a change is recorded: waits while
    // another thread's commit holds recorders off.
    void WaitForRecordingLocked(std::unique_lock<std::recursive_mutex>& lock);
    // Under m_mutex: recorders of other threads may record again (or learn
    // that the transaction has ended).
    void LetRecordersOnLocked();
    // Where a change recorded now goes: the batch being written when this
    // thread is asking the veto about it, else the changes. Under m_mutex,
    // while the transaction is open.
    ara::rest::Pointer<ara::rest::ogm::Object>& ChangesLocked();
    ara::rest::Pointer<ara::rest::ogm::Object>& RemovalsLocked();
    // Where a field is found for reading: the changes, else the batch
    // being written; null when neither holds it. Under m_mutex.
    const ara::rest::ogm::Object* HolderLocked(const std::string& name) const;
    // Ends the transaction with `outcome` set and its batch dropped.
    void End(std::atomic<bool>& outcome);
    // The value of a field as the chain sees it, in one step: nothing when
    // no transaction of the chain holds it.
    template <typename V, typename R>
    std::optional<R> FindValue(const std::string& name) const;
    std::optional<std::string> FindStringValue(const std::string& name) const;
    std::optional<long> FindIntValue(const std::string& name) const;
    // What a setter of the changes did.
    enum class Write {
        kChanged,
        kUnchanged,
        // The transaction has ended: nothing was recorded, the value has to
        // go where a change goes now.
        kEnded,
    };
    // Sets the field in the changes (added empty first when missing);
    // changed when the value there is new.
    template <typename V, typename R>
    Write WriteChange(const std::string& name, const R& value);

    // The setter of string properties (BaseXObject::SetStringValue).
    Write SetStringChange(const std::string& name, const std::string& text);
    // The same for number properties (BaseXObject::SetIntValue).
    Write SetIntChange(const std::string& name, long value);
    // Appends a field to the changes; false when the transaction has ended.
    bool AppendChange(ara::rest::Pointer<ara::rest::ogm::Field>& field);

    std::atomic<bool> m_active{true};
    std::atomic<bool> m_auto_commit{false};
    std::atomic<bool> m_committed{false};
    std::atomic<bool> m_rolled_back{false};
    std::weak_ptr<BaseType> m_object;
    ara::rest::Pointer<ara::rest::ogm::Object> m_changes;
    ara::rest::Pointer<ara::rest::ogm::Object> m_removals;
    // The batch a commit has taken and is asking the veto about or
    // writing; empty otherwise. Let go only under m_mutex.
    Batch m_writing;
    // The thread asking the veto about m_writing: what it records joins
    // that batch.
    std::thread::id m_vetting;
    // The committing thread while it asks the veto the last time and until
    // its commit has ended: other threads' recorders wait on m_recording.
    std::thread::id m_holding_off;
    std::condition_variable_any m_recording;
    std::weak_ptr<Transaction> m_previous;
    mutable std::recursive_mutex m_mutex;
    // The object's commit lock: serialises the commits of all its
    // transactions, and outlives the object while a transaction lives.
    std::shared_ptr<std::recursive_mutex> m_commit_mutex;
    // Under m_commit_mutex: a commit entered again from its own callbacks is
    // refused instead of writing twice.
    bool m_in_commit = false;
    std::reference_wrapper<ara::log::Logger> m_logger;
};

} // namespace wexa
