#pragma once

#include <string>
#include <string_view>

namespace ara::per::detail {

// Replaces the content of an existing file so that a crash at any moment
// leaves either the old or the new content: the text goes to a temporary
// file beside it, which is synced and renamed over the file, and then the
// directory is synced. The file keeps its permission bits, its owner and its
// group; a symbolic link is followed and stays a link. Raises
// std::system_error naming the failed call (also where this process may not
// give the new file that owner or group); the file is then unchanged.
void replace_file_content(const std::string& path, std::string_view content);

// Why replace_file_content cannot replace the file at `path` for this
// process although the file itself may be writable: the durable write's own
// check (configuration_helper::replacement_problem) of a symbolic link's
// target, as that is the file replaced, with the owner and group it keeps.
// Empty when it can.
std::string replacement_problem(const std::string& path);

} // namespace ara::per::detail
