/*
 * Decides a request's body framing in two passes: one walk over the head's fields picks out the
 * two that matter, then their values are judged. Views into the head's own text carry the values
 * between the steps, so nothing is copied and the head must stay unchanged meanwhile. The first
 * rule broken ends the work with a status in the result rather than an exception.
 */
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

// The kind stays kNone here, just as for a request without a body, so a caller has to look at
// `refusal` before `kind`.
Framing refused(std::uint16_t status)
{
    Framing framing;
    framing.refusal = status;
    return framing;
}

// The two framing fields' values and whether each is there; false for a
// second field of either name. `fields` holds elements with GetName and
// GetValue (the parsed head's fields, as texts or as views).
template <typename Fields>
bool find_framing(const Fields& fields, std::string_view& transfer_encoding, bool& has_transfer_encoding,
                  std::string_view& content_length, bool& has_content_length)
{
    for (const auto& field : fields) {
        const std::string_view name = field.GetName();
        // Most fields are of neither name's length: one compare each.
        if (name.size() == kTransferEncoding.size() && util::StringUtil::CiCompare(name, kTransferEncoding)) {
            // The flag, not the value, marks a field as seen, so a repeat is caught even when the
            // first one was empty.
            if (has_transfer_encoding) {
                return false;
            }
            has_transfer_encoding = true;
            transfer_encoding = field.GetValue();
        } else if (name.size() == net::HttpHeader::sContentLength.size() &&
                   util::StringUtil::CiCompare(name, net::HttpHeader::sContentLength)) {
            if (has_content_length) {
                return false;
            }
            has_content_length = true;
            content_length = field.GetValue();
        }
    }
    return true;
}

} // namespace

Framing ReadFraming(const net::HttpRequestReader& head, std::uint64_t max_body_size)
{
    std::string_view transfer_value;
    std::string_view length_value;
    // Presence is kept apart from the value: an empty Content-Length is refused with 400 below,
    // while an absent one means no body.
    bool has_transfer = false;
    bool has_length = false;
    const bool single = head.viewed
                            ? find_framing(head.field_views, transfer_value, has_transfer, length_value, has_length)
                            : find_framing(head.headers, transfer_value, has_transfer, length_value, has_length);
    if (!single) {
        return refused(400);
    }
    const std::string_view* transfer_encoding = has_transfer ? &transfer_value : nullptr;
    const std::string_view* content_length = has_length ? &length_value : nullptr;
    Framing framing;
    if (transfer_encoding != nullptr) {
        // The whole value must match, so "gzip, chunked" is refused as well.
        if (content_length != nullptr ||
            !util::StringUtil::CiCompare(without_ows(*transfer_encoding), kChunked)) {
            return refused(400);
        }
        // `length` stays 0 and `max_body_size` is not applied here: a chunked body's size is not
        // known from the head.
        framing.kind = Framing::Kind::kChunked;
        return framing;
    }
    if (content_length == nullptr) {
        return framing;
    }
    const std::string_view digits = without_ows(*content_length);
    // Nineteen digits give at most 9999999999999999999, which fits in 64 bits; a twenty-digit
    // 18446744073709551616 would wrap to 0 and pass the limit below. Longer values get 413 if all
    // digits, otherwise 400.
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
    // A length equal to the limit is still accepted.
    if (length > max_body_size) {
        return refused(413);
    }
    framing.kind = Framing::Kind::kLength;
    framing.length = length;
    return framing;
}

} // namespace ara::rest::impl
