// The data object splitter against the pattern it stands for: every "}",
// carriage returns, line feeds, "{" boundary (as a regular expression)
// replaced by "}" 0x03 "{", then cut at 0x03 with empty pieces skipped. The
// pieces must be the same, and joined they give the text without the cut
// characters.

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "Websocket/WebsocketDataObjectSplitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reference regular expression recurses per character.
    if (size > 2048) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    Wexa::Net::WebsocketDataObjectSplitter splitter;
    std::vector<std::string> pieces;
    const bool any = splitter.splitJsonDataObjectString(text, pieces);
    if (any != !pieces.empty()) {
        std::abort();
    }

    static const std::regex boundary("\\}\\r*\\n+\\{");
    const std::string marked = std::regex_replace(text, boundary, "}\x03{");
    std::vector<std::string> expected;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = marked.find('\x03', start);
        const std::size_t stop = end == std::string::npos ? marked.size() : end;
        if (stop > start) {
            expected.push_back(marked.substr(start, stop - start));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (pieces != expected) {
        std::abort();
    }
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece.find('\x03') != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
