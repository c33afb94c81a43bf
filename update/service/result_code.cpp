/*
 * Gives the enumerations their log texts, by using the value as an index into a table.
 */
#include "service/result_code.h"

#include <array>

namespace ara::ucm {

namespace {

// Kept in the order of the enumeration's values, as 8 has to find general_install_error. The size
// is fixed: with one text fewer, the last element would be a null pointer that text_of hands out.
constexpr std::array<const char*, 11> result_texts = {
    "success",
    "general_error",
    "invalid_manifest",
    "insufficient_memory",
    "missing_dependencies",
    "session_not_found_in_memory",
    "session_not_found_in_persistent_storage",
    "invalid_installer_state",
    "general_install_error",
    "partitions_in_an_inconsistent_state",
    "session_blocking_state",
};

constexpr std::array<const char*, 4> transaction_texts = {"preprocess", "install", "commit", "rollback"};

} // namespace

const char* text_of(Result_code code)
{
    const auto index = static_cast<std::size_t>(code);
    return index < result_texts.size() ? result_texts[index] : "";
}

std::ostream& operator<<(std::ostream& out, Result_code code)
{
    return out << text_of(code);
}

const char* text_of(Transaction_type type)
{
    const auto index = static_cast<std::size_t>(type);
    return index < transaction_texts.size() ? transaction_texts[index] : "";
}

std::ostream& operator<<(std::ostream& out, Transaction_type type)
{
    return out << text_of(type);
}

} // namespace ara::ucm
