/*
 * Cuts a received text block into JSON object strings and announces each piece as an event of its
 * own. One strategy cuts at separator characters; the default one first turns line breaks between
 * objects into 0x03 and then lets its inner splitter cut the marked text. A block that yields no
 * piece raises no event.
 */
#include "Websocket/WebsocketDataObjectSplitter.h"

namespace Wexa::Net {

bool ETXSplitStrategy::splitJsonDataObjectString(const std::string& text, std::vector<std::string>& output) const
{
    std::size_t start = 0;
    // The bound includes text.size(), because start lands there after a trailing separator; the
    // search then finds nothing and the loop breaks without a piece.
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(seperators, start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        // Neighbouring separators leave an empty range, which gives no piece.
        if (stop > start) {
            output.push_back(text.substr(start, stop - start));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return !output.empty();
}

bool NewlineSplitStrategy::splitJsonDataObjectString(const std::string& text, std::vector<std::string>& output) const
{
    // Each "}" CR* LF+ "{" becomes "}" 0x03 "{"; the braces stay with their objects.
    std::string marked;
    marked.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        marked.push_back(text[i]);
        if (text[i] != '}') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && text[j] == '\r') {
            ++j;
        }
        const std::size_t feedsStart = j;
        while (j < text.size() && text[j] == '\n') {
            ++j;
        }
        if (j > feedsStart && j < text.size() && text[j] == '{') {
            marked.push_back('\x03');
            // Resuming at the next brace drops the line break: "{}\r\n{}" becomes "{}", 0x03,
            // "{}".
            i = j;
        } else {
            // Just the brace is passed here, so a line break inside an object is copied unchanged.
            ++i;
        }
    }
    return splitter.splitJsonDataObjectString(marked, output);
}

WebsocketDataObjectSplitter::WebsocketDataObjectSplitter() : splitStrategy(new NewlineSplitStrategy) {}

WebsocketDataObjectSplitter::~WebsocketDataObjectSplitter() { delete splitStrategy; }

bool WebsocketDataObjectSplitter::splitJsonDataObjectString(const std::string& text,
                                                            std::vector<std::string>& output) const
{
    return splitStrategy != nullptr && splitStrategy->splitJsonDataObjectString(text, output);
}

void WebsocketDataObjectSplitter::onDataBlockAvailable(const WebsocketDataEventPayload& block)
{
    if (splitStrategy == nullptr) {
        return;
    }
    std::vector<std::string> pieces;
    if (!splitStrategy->splitJsonDataObjectString(block.data, pieces)) {
        return;
    }
    for (std::string& piece : pieces) {
        WebsocketDataEventPayload one(block.webSocketProxy, block.Reason);
        // The pieces keep the flags, proxy and reason of the block they came from.
        one.flags = block.flags;
        one.data = std::move(piece);
        DataAvailable.notify(this, one);
    }
}

const std::string& WebsocketDataObjectSplitter::GetSplitDelemiter()
{
    static const std::string delimiter(1, '\n');
    return delimiter;
}

} // namespace Wexa::Net
