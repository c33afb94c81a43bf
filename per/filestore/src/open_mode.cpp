#include <stdexcept>
#include <unordered_map>

#include "ara/per/basic_operations.h"

namespace ara::per {

namespace {

using Mode = BasicOperations::OpenMode;

std::uint8_t bits(Mode mode) { return static_cast<std::uint8_t>(mode); }

// Callers see the same std::out_of_range text whatever the standard
// library version says for a failed at().
template <typename Value>
Value lookup(const std::unordered_map<std::uint8_t, Value>& table, std::uint8_t key)
{
    const auto found = table.find(key);
    if (found == table.end()) {
        throw std::out_of_range("_Map_base::at");
    }
    return found->second;
}

} // namespace

BasicOperations::~BasicOperations() = default;

Mode operator|(Mode left, Mode right) { return static_cast<Mode>(bits(left) | bits(right)); }

Mode operator&(Mode left, Mode right) { return static_cast<Mode>(bits(left) & bits(right)); }

std::ios_base::openmode convert_openmode(Mode mode)
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::unordered_map<std::uint8_t, std::ios_base::openmode>& table =
        *new const std::unordered_map<std::uint8_t, std::ios_base::openmode>{
            {bits(Mode::append), std::ios_base::app},     {bits(Mode::binary), std::ios_base::binary},
            {bits(Mode::in), std::ios_base::in},          {bits(Mode::out), std::ios_base::out},
            {bits(Mode::truncate), std::ios_base::trunc}, {bits(Mode::at_end), std::ios_base::ate},
        };
    return lookup(table, bits(mode));
}

std::ios_base::openmode to_openmode(Mode mode)
{
    std::ios_base::openmode result{};
    for (const Mode flag : {Mode::append, Mode::binary, Mode::in, Mode::out, Mode::truncate, Mode::at_end}) {
        if ((bits(mode) & bits(flag)) != 0) {
            result |= convert_openmode(flag);
        }
    }
    return result;
}

std::ios_base::seekdir to_seekdir(BasicOperations::SeekDirection direction)
{
    static const std::unordered_map<std::uint8_t, std::ios_base::seekdir>& table =
        *new const std::unordered_map<std::uint8_t, std::ios_base::seekdir>{
            {0, std::ios_base::beg},
            {1, std::ios_base::end},
            {2, std::ios_base::cur},
        };
    return lookup(table, static_cast<std::uint8_t>(direction));
}

} // namespace ara::per
