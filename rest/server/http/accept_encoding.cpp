/*
 * Walks an Accept-Encoding value once, comma by comma, and reduces it to three weights in
 * thousandths, one each for gzip, deflate and "*". Only after the last item are the weights
 * compared, so the order in which a client lists codings has no influence. An item whose parameter
 * cannot be read is dropped without ending the walk. The helpers work on views into the caller's
 * text, which must stay alive during the call.
 */
#include "accept_encoding.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace ara::rest::impl {
namespace {

std::string_view trim_ows(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool same_coding_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for a negative char, which a header byte
        // above 0x7F can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ), in
// thousandths; nothing for a text that is no qvalue.
std::optional<int> parse_qvalue(std::string_view text)
{
    if (text.empty() || (text[0] != '0' && text[0] != '1')) {
        return std::nullopt;
    }
    int value = (text[0] - '0') * 1000;
    if (text.size() == 1) {
        return value;
    }
    // Five characters hold the longest form, a digit, the point and three decimals; this also
    // keeps scale from reaching 0 in the loop.
    if (text[1] != '.' || text.size() > 5) {
        return std::nullopt;
    }
    // Decimals weigh 100, 10 and 1: "0.85" gives 0 + 800 + 50 = 850.
    int scale = 100;
    for (std::size_t i = 2; i < text.size(); ++i, scale /= 10) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
        value += (text[i] - '0') * scale;
    }
    // Catches a leading 1 with nonzero decimals: "1.000" stays 1000, "1.001" becomes 1001 and is
    // refused.
    return value > 1000 ? std::nullopt : std::optional<int>(value);
}

// Starting below every real weight lets std::max take the first item as it is, and keeps "not
// named" apart from 0, an explicit refusal.
struct Coding_weights {
    int gzip = -1;     // -1: not named
    int deflate = -1;
    int any = -1;
};

} // namespace

config::CompressionMode ChooseContentCoding(std::string_view accept_encoding)
{
    Coding_weights weights;
    while (!accept_encoding.empty()) {
        const std::size_t comma = accept_encoding.find(',');
        std::string_view item = trim_ows(accept_encoding.substr(0, comma));
        // Advances before the item is examined, so each continue below moves on to the next item.
        accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string_view name = trim_ows(item.substr(0, semicolon));
        int weight = 1000;
        if (semicolon != std::string_view::npos) {
            std::string_view parameter = trim_ows(item.substr(semicolon + 1));
            if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') {
                continue;  // a parameter that is no weight: the item is not understood
            }
            const auto q = parse_qvalue(trim_ows(parameter.substr(2)));
            if (!q) {
                continue;
            }
            weight = *q;
        }
        if (same_coding_name(name, "gzip") || same_coding_name(name, "x-gzip")) {
            weights.gzip = std::max(weights.gzip, weight);
        } else if (same_coding_name(name, "deflate")) {
            weights.deflate = std::max(weights.deflate, weight);
        } else if (name == "*") {
            weights.any = std::max(weights.any, weight);
        }
    }
    // A coding's own weight, even 0, overrides "*". With "*;q=0.1, gzip;q=0" gzip is 0 and deflate
    // takes 100, so deflate is chosen.
    const int gzip = weights.gzip >= 0 ? weights.gzip : weights.any;
    const int deflate = weights.deflate >= 0 ? weights.deflate : weights.any;
    if (gzip > 0 && gzip >= deflate) {
        return config::CompressionMode::kGzip;
    }
    if (deflate > 0) {
        return config::CompressionMode::kDeflate;
    }
    return config::CompressionMode::kNone;
}

} // namespace ara::rest::impl
