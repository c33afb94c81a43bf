/*
 * Decides where a request goes and what may travel with it, without sending anything itself. The
 * binding helpers supply a host, port, policy and scheme from the configuration. For a redirect,
 * the status check says whether it is one to follow, NextRedirectUri yields the target or throws,
 * and LeavesOrigin compares old and new URI to tell whether DropCredentialFields is needed. The
 * functions keep no state between calls, so the caller has to count redirects.
 */
#include "sender/targets.h"

#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "http/masked_fields.h"

namespace ara::rest::impl {

serialize::Serializer* GetSerializer(const std::string& mime_type, bool use_default)
{
    auto& registry = serialize::SerializerRegistry::Instance();
    serialize::Serializer* serializer = registry.Get(mime_type);
    if (serializer == nullptr && use_default) {
        serializer = registry.GetDefault();
    }
    if (serializer == nullptr) {
        throw SerializationException("Could not find serializer for " + mime_type);
    }
    return serializer;
}

std::string HostOfFirstBinding(const config::Configuration& configuration)
{
    const auto& bindings = configuration.GetBindings();
    // front() on an empty vector is undefined, so emptiness is tested first here and in the two
    // functions below.
    return bindings.empty() ? std::string() : bindings.front().GetHost();
}

std::uint16_t PortOfFirstBinding(const config::Configuration& configuration)
{
    const auto& bindings = configuration.GetBindings();
    return bindings.empty() ? 0 : bindings.front().GetPort();
}

config::CryptoPolicy CryptoPolicyOfFirstBinding(const config::Configuration& configuration)
{
    const auto& bindings = configuration.GetBindings();
    return bindings.empty() ? config::CryptoPolicy::kOff : bindings.front().GetCryptoPolicy();
}

std::string FindSchemeFromBindings(const config::Configuration& configuration, const std::string& host,
                                   std::uint16_t port, const std::string& fallback)
{
    // A plain match only records "http" and the loop goes on, while a match with a policy returns
    // at once. With h:80 bound as kOff and then kOptional the result is "https", whatever their
    // order.
    std::string scheme = fallback;
    for (const auto& binding : configuration.GetBindings()) {
        if (binding.GetPort() != port || binding.GetHost() != host) {
            continue;
        }
        if (binding.GetCryptoPolicy() != config::CryptoPolicy::kOff) {
            return "https";
        }
        scheme = "http";
    }
    return scheme;
}

bool IsRedirectStatus(std::uint16_t status)
{
    return status == 301 || status == 307 || status == 308;
}

bool IsPermanentRedirectStatus(std::uint16_t status)
{
    return status == 301 || status == 308;
}

Uri NextRedirectUri(const Uri& current, const std::string& location, int steps_taken)
{
    // steps_taken counts the redirects already followed: 0 to 9 pass, 10 throws.
    if (steps_taken >= kMaxRedirects) {
        throw NetworkException("Too many redirects (more than " + std::to_string(kMaxRedirects) + ")",
                               NetworkErrorCode::kRequestRejected);
    }
    Uri next(GetDefaultAllocator());
    try {
        Uri reference = Uri::Builder(location, GetDefaultAllocator()).ToUri();
        if (reference.HasScheme()) {
            next = std::move(reference);
        } else {
            // Resolve changes its object, so it works on a copy and current stays intact for the
            // https check below.
            next = current;
            next.Resolve(reference);
        }
    } catch (const std::exception& e) {
        throw NetworkException("Redirect location '" + location + "' is invalid: " + e.what(),
                               NetworkErrorCode::kRequestRejected);
    }
    // A location can have a scheme and still no host, as "mailto:x" does. The check stands after
    // the try block so that its message is not wrapped in the "is invalid" one.
    if (!next.HasHost()) {
        throw NetworkException("Redirect location '" + location + "' names no host", NetworkErrorCode::kRequestRejected);
    }
    if (current.GetScheme() == "https" && next.GetScheme() != "https") {
        throw NetworkException("Redirect from https to " + next.ToString(false) + " refused",
                               NetworkErrorCode::kRequestRejected);
    }
    return next;
}

bool LeavesOrigin(const Uri& from, const Uri& to)
{
    auto port_of = [](const Uri& uri) { return uri.HasPort() ? uri.GetPort() : uri.GetDefaultPort(); };
    return from.GetScheme() != to.GetScheme() || from.GetHost() != to.GetHost() || port_of(from) != port_of(to);
}

int DropCredentialFields(Header& header)
{
    // Names are gathered first because erasing fields while looping over them could invalidate the
    // iteration.
    std::vector<std::string> names;
    for (const auto& field : static_cast<const Header&>(header).GetFields()) {
        if (IsCredentialField(field.first)) {
            names.push_back(field.first);
        }
    }
    for (const auto& name : names) {
        header.EraseField(name);
    }
    return static_cast<int>(names.size());
}

} // namespace ara::rest::impl
