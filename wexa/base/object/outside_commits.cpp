#include "wexa/detail/outside_commits.h"

#include <exception>
#include <vector>

#include "ara/log/logger.h"

namespace wexa::detail {
namespace {

struct CommitThread {
    unsigned commit_locks = 0;
    // Only what this thread's own commits keep; emptied before the outermost
    // Commit returns.
    std::vector<std::function<void()>> kept;
};

CommitThread& ThisThread() noexcept
{
    thread_local CommitThread state;
    return state;
}

} // namespace

bool InCommit() noexcept { return ThisThread().commit_locks != 0; }

void KeepForCommitEnd(std::function<void()> call) { ThisThread().kept.push_back(std::move(call)); }

CommitLockScope::CommitLockScope() noexcept { ++ThisThread().commit_locks; }

CommitLockScope::~CommitLockScope() { --ThisThread().commit_locks; }

void MakeKeptCalls(ara::log::Logger& logger)
{
    auto& state = ThisThread();
    if (state.commit_locks != 0) {
        return;
    }
    // Taken out before they are made: a call that commits makes what its
    // commit keeps at that commit's end, inside the call, as it would have
    // without the keeping.
    while (!state.kept.empty()) {
        std::vector<std::function<void()>> calls;
        calls.swap(state.kept);
        for (auto& call : calls) {
            try {
                call();
            } catch (const std::exception& e) {
                logger.LogWarn() << "Transaction committed, a call after the commit throws: " << e.what();
            } catch (...) {
                logger.LogWarn() << "Transaction committed, a call after the commit throws: unknown exception";
            }
        }
    }
}

} // namespace wexa::detail
