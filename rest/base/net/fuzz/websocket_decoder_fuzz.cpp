// libFuzzer target over the websocket frame decoder in both roles. The
// first byte picks the role (a server expects masked frames) and the
// message limit; the rest is the byte stream. Checks: every delivered data
// message is within the limit, control payloads within 125 bytes, close
// statuses sendable or 0 for an empty close; after a parse error every byte
// is refused. Then what was delivered, encoded again in the role of the
// peer, decodes to the same messages.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ara/rest/net/websocket_codec.h"

namespace {

using namespace ara::rest::net;

struct Seen {
    std::vector<std::string> texts;
};

void wire(WebsocketDecoder& decoder, Seen& seen, std::uint64_t limit)
{
    decoder.SetTextMessageHandler([&seen, limit](std::string m, bool) {
        if (m.size() > limit) {
            std::abort();
        }
        seen.texts.push_back(std::move(m));
    });
    decoder.SetBinaryMessageHandler([&seen, limit](std::string m, bool) {
        if (m.size() > limit) {
            std::abort();
        }
        seen.texts.push_back(std::move(m));
    });
    auto control = [](std::string p) {
        if (p.size() > 125) {
            std::abort();
        }
    };
    decoder.SetPingHandler(control);
    decoder.SetPongHandler(control);
    decoder.SetCloseHandler([](unsigned short status, std::string reason) {
        if (reason.size() > 123 || (status != 0 && !websocket_status::IsSendable(status)) ||
            (status == 0 && !reason.empty())) {
            std::abort();
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const bool server = (data[0] & 1) != 0;
    const std::uint64_t limit = 16 + (data[0] >> 1) * 64;
    WebsocketDecoder decoder;
    decoder.SetMaskExpected(server);
    decoder.SetMaxFrameSize(limit);
    decoder.SetMaxMessageSize(limit);
    Seen seen;
    wire(decoder, seen, limit);
    bool failed = false;
    for (std::size_t i = 1; i < size; ++i) {
        try {
            decoder.Parse(data[i]);
            if (failed) {
                std::abort();
            }
        } catch (const WebsocketDecoder::ParseError&) {
            failed = true;
        }
    }

    std::ostringstream out;
    WebsocketEncoder encoder(out);
    encoder.SetMaskEnabled(server);
    encoder.SetMaxFrameSize(7);
    encoder.SetMaxMessageSize(limit);
    for (const std::string& text : seen.texts) {
        encoder.WriteTextMessage(text, false);
    }
    WebsocketDecoder again;
    again.SetMaskExpected(server);
    again.SetMaxFrameSize(limit);
    again.SetMaxMessageSize(limit);
    Seen echoed;
    wire(again, echoed, limit);
    std::istringstream in(out.str());
    again.Parse(in, out.str().size());
    if (echoed.texts != seen.texts) {
        std::abort();
    }
    return 0;
}
