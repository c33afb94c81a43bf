#include "formats/pattern.h"

#include <mutex>
#include <unordered_map>

namespace wexa::format::detail {

// Patterns are constants of the formats' code, so the table holds a few
// dozen entries for the life of the process.
std::shared_ptr<const Pattern> CompilePattern(const std::string& text)
{
    if (text.empty()) {
        return nullptr;
    }
    static std::mutex lock;
    static std::unordered_map<std::string, std::shared_ptr<const Pattern>> compiled;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = compiled.find(text);
        if (found != compiled.end()) {
            return found->second;
        }
    }
    // Compiled outside the lock; two first users may both compile, and the
    // first one stored wins.
    auto pattern = std::make_shared<const Pattern>(text);
    std::lock_guard<std::mutex> guard(lock);
    return compiled.emplace(text, std::move(pattern)).first->second;
}

} // namespace wexa::format::detail
