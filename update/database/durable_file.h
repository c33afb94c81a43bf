#pragma once

// Replacing a file so that a reader, or the next start after a power cut,
// finds either the old or the new content in full, never a mix or a torn
// tail: write a temporary file beside it, push it to storage, rename it
// over the target and push the folder entry too. The new file keeps the
// replaced one's owner, group and permission bits.

#include <string>

namespace ara::ucm::database {

// The temporary file is target + ".tmp". Throws std::runtime_error with the
// failing step and the system's error text; the target is then untouched
// and the temporary file gone.
void replace_file_durably(const std::string& target, const std::string& content);

} // namespace ara::ucm::database
