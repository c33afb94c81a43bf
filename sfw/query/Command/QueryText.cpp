/*
 * Copies property values out as text and checks the form of element ids before they are parsed.
 */
#include "QueryText.h"

#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

#include <cctype>
#include <cstddef>

namespace sfw_query {

std::string textOf(const Wexa::Data::Base::PropertyBase& property)
{
    const Wexa::RecursiveRWLockPtr lock = property.getLock();
    if (lock.isNull()) {
        return property.getPropertyValueBase().toString();
    }
    // The text is built before the guard releases the lock, and the pointer declared above keeps
    // the lock object alive until then.
    Wexa::Util::ScopedRecursiveReadLock guard(lock);
    return property.getPropertyValueBase().toString();
}

bool isElementIdText(const std::string& text)
{
    const bool grouped = text.size() == 36;
    if (!grouped && text.size() != 32) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 8+1+4=13, 18 and 23.
        const bool hyphenPlace = grouped && (i == 8 || i == 13 || i == 18 || i == 23);
        if (hyphenPlace ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace sfw_query
