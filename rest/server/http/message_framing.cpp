#include "message_framing.h"

#include <string_view>

#include "ara/rest/net/http_header.h"
#include "ara/rest/util/string_util.h"

namespace ara::rest::impl {
namespace {

// Made once: a literal would make a string for every field of every request.
const std::string kTransferEncoding = "Transfer-Encoding";
const std::string kChunked = "chunked";

std::string_view without_ows(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

Framing refused(std::uint16_t status)
{
    Framing framing;
    framing.refusal = status;
    return framing;
}

} // namespace

Framing ReadFraming(const net::HttpHeaders& fields, std::uint64_t max_body_size)
{
    const net::HttpHeader* transfer_encoding = nullptr;
    const net::HttpHeader* content_length = nullptr;
    for (const net::HttpHeader& field : fields) {
        if (util::StringUtil::CiCompare(field.GetName(), kTransferEncoding)) {
            if (transfer_encoding != nullptr) {
                return refused(400);
            }
            transfer_encoding = &field;
        } else if (util::StringUtil::CiCompare(field.GetName(), net::HttpHeader::sContentLength)) {
            if (content_length != nullptr) {
                return refused(400);
            }
            content_length = &field;
        }
    }
    Framing framing;
    if (transfer_encoding != nullptr) {
        if (content_length != nullptr ||
            !util::StringUtil::CiCompare(std::string(without_ows(transfer_encoding->GetValue())), kChunked)) {
            return refused(400);
        }
        framing.kind = Framing::Kind::kChunked;
        return framing;
    }
    if (content_length == nullptr) {
        return framing;
    }
    const std::string_view digits = without_ows(content_length->GetValue());
    if (digits.empty() || digits.size() > 19) {
        return refused(digits.size() > 19 && digits.find_first_not_of("0123456789") == std::string_view::npos ? 413
                                                                                                               : 400);
    }
    std::uint64_t length = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return refused(400);
        }
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length > max_body_size) {
        return refused(413);
    }
    framing.kind = Framing::Kind::kLength;
    framing.length = length;
    return framing;
}

} // namespace ara::rest::impl
