/*
 * Turns the object tree of a registry's answer into plain structs. ParseServicePage checks the
 * envelope first, then hands the objects in "data" to ParseServiceDescription one at a time, and
 * reads the paging link at the end. The two levels fail differently: an exception from a single
 * description is caught in the loop and logged, while one about the envelope or the paging leaves
 * the function and takes the whole page with it. The registry Uri is passed down because it fills
 * in what a description's own uri leaves out.
 */
#include "registry/service_list.h"

#include <exception>
#include <stdexcept>

#include "ara/log/logger.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"

namespace wexa::detail {

namespace {

namespace ogm = ara::rest::ogm;

constexpr std::uint16_t kDefaultPort = 80;

// Of two fields with the same name the first one wins. The result is also nullptr for a field that
// is there but holds no value, so callers treat both cases alike.
const ogm::Value* field_value(const ogm::Object& object, const std::string& name)
{
    for (const auto& field : object) {
        if (field && field->GetName() == name) {
            return field->GetValue();
        }
    }
    return nullptr;
}

std::string text_field(const ogm::Object& object, const std::string& name)
{
    const ogm::Value* value = field_value(object, name);
    if (value == nullptr || value->GetType() != ogm::kString) {
        throw std::runtime_error("Field '" + name + "' is no text");
    }
    return static_cast<const ogm::String*>(value)->GetValue();
}

// Every text below the node, depth first, in order.
void collect_texts(const ogm::Value& node, std::vector<std::string>& texts, int depth = 0)
{
    // Deeper nesting than any description needs is refused rather than
    // followed, so that a hostile answer cannot exhaust the stack.
    constexpr int kMaxDepth = 32;
    // The starting node is depth 0, so a text inside 32 nested arrays is still taken and one
    // inside 33 is refused. On a page, the exception costs this one description.
    if (depth > kMaxDepth) {
        throw std::runtime_error("Nesting too deep");
    }
    switch (node.GetType()) {
    case ogm::kString:
        texts.push_back(static_cast<const ogm::String&>(node).GetValue());
        break;
    case ogm::kArray:
        for (const auto& item : static_cast<const ogm::Array&>(node)) {
            if (item) {
                collect_texts(*item, texts, depth + 1);
            }
        }
        break;
    case ogm::kObject:
        // Field names are dropped and the values flattened: {"a": "x", "b": ["y"]} adds x and y.
        for (const auto& field : static_cast<const ogm::Object&>(node)) {
            if (field && field->GetValue() != nullptr) {
                collect_texts(*field->GetValue(), texts, depth + 1);
            }
        }
        break;
    default:
        break;
    }
}

// An absent field gives an empty vector, and a bare text counts like a list of one.
std::vector<std::string> texts_of(const ogm::Object& object, const std::string& name)
{
    std::vector<std::string> texts;
    if (const ogm::Value* value = field_value(object, name)) {
        collect_texts(*value, texts);
    }
    return texts;
}

std::optional<std::string> parameter(const ara::rest::Uri::Query& query, const std::string& key)
{
    if (!query.HasKey(key)) {
        return std::nullopt;
    }
    return query.GetValue(key);
}

} // namespace

std::optional<ServiceDescription> ParseServiceDescription(const ogm::Object& object, const ara::rest::Uri& registry)
{
    // Absence is told apart from a wrong kind: the empty result makes ParseServicePage leave the
    // entry out silently, while a throw further down makes it log a warning.
    if (!object.HasField("id") || !object.HasField("uri") || !object.HasField("name")) {
        return std::nullopt;
    }
    ServiceDescription service;
    service.id = ara::rest::Uuid(text_field(object, "id"));
    service.uri = text_field(object, "uri");
    service.name = text_field(object, "name");
    if (object.HasField("description")) {
        service.description = text_field(object, "description");
    }
    if (const ogm::Value* port = field_value(object, "port")) {
        if (port->GetType() != ogm::kInt) {
            throw std::runtime_error("Field 'port' is no integer");
        }
        // The range is checked on the wide type before the cast, since 65536 cast to 16 bits would
        // silently become 0.
        const long number = static_cast<const ogm::Int*>(port)->GetValue();
        if (number < 0 || number > 65535) {
            throw std::runtime_error("Field 'port' is out of range: " + std::to_string(number));
        }
        service.port = static_cast<std::uint16_t>(number);
    }
    service.categories = texts_of(object, "serviceCategories");
    service.privileges = texts_of(object, "privileges");
    service.versions = texts_of(object, "versions");

    const ara::rest::Uri parsed = ara::rest::Uri::Builder(service.uri).ToUri();
    service.scheme = parsed.HasScheme() ? parsed.GetScheme() : registry.GetScheme();
    service.host = parsed.HasHost() ? parsed.GetHost() : registry.GetHost();
    if (parsed.HasPort()) {
        service.host_port = parsed.GetPort();
    } else if (service.port) {
        service.host_port = *service.port;
    } else {
        service.host_port = registry.HasPort() ? registry.GetPort() : kDefaultPort;
    }
    service.completed_uri = (service.scheme.empty() ? std::string() : service.scheme + "://") + service.host + ":" +
                            std::to_string(service.host_port) + parsed.GetPathAndQuery();
    return service;
}

ServicePage ParseServicePage(const ogm::Object& body, const ara::rest::Uri& registry, const std::string& request,
                             ara::log::Logger& logger)
{
    const ogm::Value* data = field_value(body, "data");
    const ogm::Value* status = field_value(body, "status");
    if (data == nullptr || status == nullptr || data->GetType() != ogm::kArray ||
        status->GetType() != ogm::kString) {
        throw std::runtime_error("Invalid response from service registry " + request);
    }
    const std::string status_text = static_cast<const ogm::String*>(status)->GetValue();
    if (status_text != "ok") {
        throw std::runtime_error("Invalid status from service registry " + request + ": " + status_text);
    }

    ServicePage page;
    unsigned long index = 0;
    for (const auto& item : static_cast<const ogm::Array&>(*data)) {
        if (item && item->GetType() == ogm::kObject) {
            try {
                if (auto service = ParseServiceDescription(static_cast<const ogm::Object&>(*item), registry)) {
                    page.services.push_back(std::move(*service));
                }
            } catch (const std::exception& e) {
                logger.LogWarn() << "Skipping service description " << index << " from service registry " << request
                                 << ": " << e.what();
            }
        }
        // Null entries and entries that are no object count too, so the index in a warning is the
        // place in "data" as sent: for [null, bad] it is 1.
        ++index;
    }

    // Though read last, a bad link still throws, and the services gathered above are lost with it.
    if (const ogm::Value* paging = field_value(body, "paging")) {
        if (paging->GetType() != ogm::kObject) {
            throw std::runtime_error("Invalid paging from service registry " + request);
        }
        if (const ogm::Value* next = field_value(static_cast<const ogm::Object&>(*paging), "next")) {
            if (next->GetType() != ogm::kString) {
                throw std::runtime_error("Invalid paging from service registry " + request);
            }
            ara::rest::Uri link;
            try {
                link = ara::rest::Uri::Builder(static_cast<const ogm::String*>(next)->GetValue()).ToUri();
            } catch (const std::exception& e) {
                throw std::runtime_error("Invalid paging from service registry " + request + ": " + e.what());
            }
            // From "/services/?$limit=25&$offset=25" the two values "25" are kept and the path is
            // dropped. A link with neither parameter still sets page.next, with both members
            // empty, which differs from having no link.
            page.next = NextLink{parameter(link.GetQuery(), "$limit"), parameter(link.GetQuery(), "$offset")};
        }
    }
    return page;
}

} // namespace wexa::detail
