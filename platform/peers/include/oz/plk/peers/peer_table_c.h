#pragma once

// The one accounting (peer_table.h) behind plain C functions, for servers
// that are not C++: the policy stand-ins load it with Python's ctypes. A
// table and its places are opaque pointers; a place is given back once.
// Instead of closers a place carries a tag of its owner's choosing: a take
// that hands a place over returns that place's tag, and the caller closes
// what it names (outside its own locks).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Refusals: 0 none, 1 the process's share, 2 the user's share, 3 all taken.
void* oz_plk_peers_table_new(size_t total, size_t per_user, size_t per_process);
void oz_plk_peers_table_free(void* table);
// A place of the process `pid` of user `uid`, or NULL; `refusal` and
// `first` (1: worth a full log line) tell why. `evicted`: the tag of the
// place handed over to this one (0: none); `evicted_first` 1 when that is
// worth a full log line; `evicted_at` the share that was full (2: the
// user's, the place was another process's of that user; 3: all, it was
// another user's). Any of the out pointers may be NULL.
void* oz_plk_peers_take(void* table, uint32_t uid, int32_t pid, int* refusal, int* first, uint64_t* evicted,
                        int* evicted_first, int* evicted_at);
// A tag other than 0 makes the place one that a full table may hand over.
void oz_plk_peers_on_evict(void* place, uint64_t tag);
void oz_plk_peers_touch(void* place);
void oz_plk_peers_set_in_use(void* place, int in_use);
void oz_plk_peers_give_back(void* place);
size_t oz_plk_peers_held(void* table);
// 1 for the first failure of `kind` (0 to 31) of the process.
int oz_plk_peers_first_failure(void* table, uint32_t uid, int32_t pid, unsigned kind);

#ifdef __cplusplus
}
#endif
