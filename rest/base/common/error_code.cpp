/*
 * Connects four error enumerations to std::error_code. A make_error_code overload pairs the
 * enumerator's number with the category object for its kind, and that category later turns the
 * number back into text through message. The accessor functions each keep one category object,
 * because std::error_code compares categories by address.
 */
#include "ara/rest/error_code.h"

#include <array>
#include <utility>

namespace ara::rest {
namespace {

// Shared answer for numbers without an enumerator. They can occur because message takes a plain
// int, which a caller may choose freely.
constexpr const char* kUnrecognized = "Unrecognized error";

} // namespace

const char* GenericErrorCategory::name() const noexcept
{
    return "Generic error";
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at one left out. Other numbers, such as 0, fall out of the switch to the last return.
std::string GenericErrorCategory::message(int value) const
{
    switch (static_cast<GenericErrorCode>(value)) {
    case GenericErrorCode::kApplicationError:
        return "Application error";
    case GenericErrorCode::kInvalidArgument:
        return "Invalid argument";
    case GenericErrorCode::kRequestCanceled:
        return "Request canceled by user";
    case GenericErrorCode::kConfigurationError:
        return "Configuration error";
    case GenericErrorCode::kCompressionError:
        return "Compression error";
    case GenericErrorCode::kUnknownError:
        return "Unknown error";
    }
    return kUnrecognized;
}

const char* NetworkErrorCategory::name() const noexcept
{
    return "Network error";
}

std::string NetworkErrorCategory::message(int value) const
{
    using Entry = std::pair<NetworkErrorCode, const char*>;
    // The size must match the number of rows. A row too many does not compile, but a row too few
    // leaves an entry with code 0 and a null text, and message(0) would then build a string from a
    // null pointer. The table is made on the first call, once even when several threads arrive
    // together.
    static const std::array<Entry, 13> table{{
        {NetworkErrorCode::kNotReachable, "Not reachable"},
        {NetworkErrorCode::kTimeout, "Timeout"},
        {NetworkErrorCode::kConnectionClosed, "Connection closed"},
        {NetworkErrorCode::kUnsupportedRequestMethod, "Unsupported request method"},
        {NetworkErrorCode::kWebsocketConnectionError, "Websocket connection error"},
        {NetworkErrorCode::kInvalidContentLength, "Invalid content length"},
        {NetworkErrorCode::kEndpointStopped, "Endpoint stopped"},
        {NetworkErrorCode::kRequestRejected, "Request rejected by server"},
        {NetworkErrorCode::kMethodNotAllowed, "Method not allowed"},
        {NetworkErrorCode::kBadMessage, "Bad message"},
        {NetworkErrorCode::kWebsocketConnectionLimit, "Websocket connection limit"},
        {NetworkErrorCode::kWebsocketParseError, "Websocket parse error"},
        {NetworkErrorCode::kUnknownNetworkError, "Unknown network error"},
    }};
    for (const auto& [code, text] : table) {
        // Compared as int, so a number that matches no row, such as 1012, simply runs through to
        // the fallback.
        if (static_cast<int>(code) == value) {
            return text;
        }
    }
    return kUnrecognized;
}

const char* CryptoErrorCategory::name() const noexcept
{
    return "Cryptographic error";
}

std::string CryptoErrorCategory::message(int value) const
{
    switch (static_cast<CryptoErrorCode>(value)) {
    case CryptoErrorCode::kUnavailable:
        return "Unavailable";
    case CryptoErrorCode::kDecryptionFailed:
        return "Decryption failed";
    case CryptoErrorCode::kEncryptionFailed:
        return "Encryption failed";
    case CryptoErrorCode::kInvalidCertificate:
        return "Invalid certificate";
    case CryptoErrorCode::kInvalidCaCertificate:
        return "Invalid CA certificate";
    case CryptoErrorCode::kInvalidMessage:
        return "Invalid message";
    case CryptoErrorCode::kProtocolError:
        return "Protocol error";
    case CryptoErrorCode::kUnspecifiedCryptoError:
        return "Unspecified crypto error";
    }
    return kUnrecognized;
}

const char* SerializationErrorCategory::name() const noexcept
{
    return "Serialization error";
}

std::string SerializationErrorCategory::message(int value) const
{
    switch (static_cast<SerializationErrorCode>(value)) {
    case SerializationErrorCode::kSerializerNotFound:
        return "Serializer not found";
    case SerializationErrorCode::kSerializationFailed:
        return "Serialization failed";
    case SerializationErrorCode::kDeserializationFailed:
        return "Deserialization failed";
    }
    return kUnrecognized;
}

// The object is made on first use, and the language guarantees that this happens once among
// concurrent callers. Codes keep a pointer to it, so it must be one lasting object; a new one per
// call would make equal codes compare unequal.
const std::error_category& generic_error_category() noexcept
{
    static const GenericErrorCategory category;
    return category;
}

const std::error_category& network_error_category() noexcept
{
    static const NetworkErrorCategory category;
    return category;
}

const std::error_category& crypto_error_category() noexcept
{
    static const CryptoErrorCategory category;
    return category;
}

const std::error_category& serialization_error_category() noexcept
{
    static const SerializationErrorCategory category;
    return category;
}

std::error_code make_error_code(GenericErrorCode code) noexcept
{
    return {static_cast<int>(code), generic_error_category()};
}

// std::error_code(NetworkErrorCode::kTimeout) arrives here as well: the standard constructor finds
// the overload through the namespace of the enumeration, so the two must stay in the same
// namespace.
std::error_code make_error_code(NetworkErrorCode code) noexcept
{
    return {static_cast<int>(code), network_error_category()};
}

std::error_code make_error_code(CryptoErrorCode code) noexcept
{
    return {static_cast<int>(code), crypto_error_category()};
}

std::error_code make_error_code(SerializationErrorCode code) noexcept
{
    return {static_cast<int>(code), serialization_error_category()};
}

} // namespace ara::rest
