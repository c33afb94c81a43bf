#pragma once

#include <string>
#include <vector>

namespace nx::testing {

// A command prefix under which every user can reach `paths` (folders or
// files), for a test that runs something of the build as another user: a
// checkout under root's home (mode 0700) is out of that user's reach.
// The prefix runs its command in a private mount namespace in which each
// folder on the way that others may not enter is covered by a tmpfs that
// holds only the entries on the way, bound to the real ones; nothing of the
// machine's own folders or their permissions changes.
// Empty when every path is reachable already. Needs root otherwise; throws
// std::runtime_error naming the folder when a path cannot be made reachable
// (not root, or a path that is itself closed to others).
std::vector<std::string> reachable_by_every_user(const std::vector<std::string>& paths);

} // namespace nx::testing
