#include "sfw/data/Data/Base/IndexQuery.h"

#include "sfw/data/Data/Base/PropertyIndex.h"

#include "sfw/util/WildcardPattern.h"

#include <cctype>

namespace Wexa {
namespace Data {
namespace Base {

namespace {

// An expression reaches PCRE as a C string: a NUL byte would end it there,
// so it is written as the escape \x00, which matches the byte itself.
void appendLiteral(std::string& out, char c)
{
    if (c == '\0') {
        out += "\\x00";
        return;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u)) {
        out += '\\';
    }
    out += c;
}

void appendUnseen(std::vector<Object*>& result, std::set<Object*>& seen, const std::vector<Object*>& hits)
{
    for (Object* hit : hits) {
        if (hit != nullptr && seen.insert(hit).second) {
            result.push_back(hit);
        }
    }
}

}  // namespace

std::string literalPattern(const std::string& text)
{
    std::string out = "^";
    for (char c : text) {
        appendLiteral(out, c);
    }
    out += "$";
    return out;
}

bool IndexTextQueryBase::isWildcardSearch(const std::string& searchValue)
{
    return Util::WildcardPattern::isWildcardSearch(searchValue);
}

std::string IndexTextQueryBase::createRegEx(const std::string& searchValue)
{
    std::string out = "^";
    for (size_t i = 0; i < searchValue.size(); ++i) {
        if (searchValue[i] == '%') {
            out += ".*";
            if (searchValue.compare(i, 3, "%25") == 0) {
                i += 2;
            }
            continue;
        }
        appendLiteral(out, searchValue[i]);
    }
    out += "$";
    return out;
}

IndexGenericValueQuery::result_type IndexGenericValueQuery::operator()(const container_type& indexes) const
{
    result_type result;
    auto it = indexes.find(key);
    if (it == indexes.end() || it->second.isNull()) {
        return result;
    }
    std::set<Object*> seen;
    for (const std::string& text : values) {
        if (isWildcardSearch(text)) {
            appendUnseen(result, seen, it->second->find(Util::WildcardPattern(text)));
        } else {
            appendUnseen(result, seen, it->second->find(text));
        }
    }
    return result;
}

IndexFreeTextQuery::result_type IndexFreeTextQuery::operator()(const container_type& indexes) const
{
    result_type result;
    std::set<Object*> seen;
    for (const std::string& text : values) {
        if (isWildcardSearch(text)) {
            // Built once per text, matched without backtracking under each
            // index's mutex.
            const Util::WildcardPattern pattern(text);
            for (const auto& entry : indexes) {
                appendUnseen(result, seen, entry.second->find(pattern));
            }
        } else {
            for (const auto& entry : indexes) {
                appendUnseen(result, seen, entry.second->find(text));
            }
        }
    }
    return result;
}

}  // namespace Base
}  // namespace Data
}  // namespace Wexa
