#pragma once

// Cuts a websocket data block into the JSON object texts it carries: objects
// are separated by the byte 0x03, or by line breaks between "}" and "{" (a
// "}", any carriage returns, one or more line feeds, a "{"). Only the
// boundary characters are looked at; nothing is parsed, nothing is joined
// across blocks.

#include <string>
#include <vector>

#include "Websocket/WebSocketProxy.h"

namespace Wexa::Net {

class ISplitStrategy {
public:
    virtual ~ISplitStrategy() = default;
    // Appends the pieces to `output`; true when `output` is not empty afterwards.
    virtual bool splitJsonDataObjectString(const std::string& text, std::vector<std::string>& output) const = 0;
};

class ETXSplitStrategy : public ISplitStrategy {
public:
    bool splitJsonDataObjectString(const std::string& text, std::vector<std::string>& output) const override;
    std::string seperators = std::string(1, '\x03');
};

class NewlineSplitStrategy : public ISplitStrategy {
public:
    bool splitJsonDataObjectString(const std::string& text, std::vector<std::string>& output) const override;
    std::string seperator = std::string(1, '\x03');
    ETXSplitStrategy splitter;
};

class WebsocketDataObjectSplitter : public IWebsocketDataEventDispatcher {
public:
    WebsocketDataObjectSplitter();
    ~WebsocketDataObjectSplitter() override;
    WebsocketDataObjectSplitter(const WebsocketDataObjectSplitter&) = delete;
    WebsocketDataObjectSplitter& operator=(const WebsocketDataObjectSplitter&) = delete;

    bool splitJsonDataObjectString(const std::string& text, std::vector<std::string>& output) const;
    // Raises DataAvailable once per piece, with the block's proxy, Reason and
    // flags; a subscriber's exception goes back to the caller.
    void onDataBlockAvailable(const WebsocketDataEventPayload& block);
    static const std::string& GetSplitDelemiter();

private:
    ISplitStrategy* splitStrategy;
};

} // namespace Wexa::Net
