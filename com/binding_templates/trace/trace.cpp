/*
 * Builds a trace record as JSON and renders it to a string. Message fills the "1_incident" object
 * under keys its callers choose, while Data adds values that are numbered in the order they
 * arrive. Both write to one shared Impl, in which a stack of open structures decides where the
 * next value lands. Structures must be closed before render, which looks only at the outermost
 * data.
 */
#include "oz/com/cpp_binding/trace.h"

#include <nlohmann/json.hpp>

namespace oz::com::cpp_binding::trace {

struct Message::Impl {
    nlohmann::json incident = nlohmann::json::object();
    // The "2_data" object and the nested structures currently open, each with
    // its member counter.
    nlohmann::json data = nlohmann::json::object();
    // Innermost structure last.
    std::vector<std::pair<nlohmann::json, int>> open;
    int counter{0};
    bool has_data{false};

    // The pointers lead into `open` or to the outermost members, so opening or closing a structure
    // invalidates them; fetch them anew for each value.
    std::pair<nlohmann::json*, int*> current()
    {
        if (open.empty()) {
            return {&data, &counter};
        }
        return {&open.back().first, &open.back().second};
    }

    void add(const char* type, nlohmann::json value)
    {
        // Lets render leave out "2_data" for a message without values.
        has_data = true;
        // Counts up before use, so the first value in each object gets 1, as in "1_string".
        // Objects keep their keys sorted as text, which puts a tenth member, "10_...", ahead of
        // "2_...".
        auto [object, count] = current();
        (*object)[std::to_string(++*count) + "_" + type] = std::move(value);
    }
};

Message::Message(const char* kind) : m_impl(std::make_unique<Impl>()), m_data(*this)
{
    m_impl->incident["1_id"] = kind;
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Message::~Message() = default;

Message& Message::service_id(const std::string& name, bool c_string_form)
{
    nlohmann::json record{{"1_id", "Service_id"}};
    // The two forms differ in the key as well: the plain one is "string", without a number.
    record[c_string_form ? "2_char const*" : "string"] = name;
    m_impl->incident["2_service_id"] = std::move(record);
    return *this;
}

Message& Message::instance_id(const std::string& id, const char* key)
{
    m_impl->incident[key] = nlohmann::json{{"1_id", "Instance_id"}, {"2_string", id}};
    return *this;
}

Message& Message::number(const char* key, std::uint64_t value)
{
    m_impl->incident[key] = value;
    return *this;
}

Message& Message::text(const char* key, const std::string& value)
{
    m_impl->incident[key] = value;
    return *this;
}

Data& Message::data() { return m_data; }

std::string Message::render() const
{
    nlohmann::json message{{"1_incident", m_impl->incident}};
    if (m_impl->has_data) {
        message["2_data"] = m_impl->data;
    }
    // dump throws on text that is not valid UTF-8. The exception's message is then returned in
    // place of the whole record, so tracing such a value does not throw.
    try {
        return message.dump();
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
}

void Data::add_unsigned(const char* type, std::uint64_t value) { m_message.m_impl->add(type, value); }

void Data::add_signed(const char* type, std::int64_t value) { m_message.m_impl->add(type, value); }

// Wrapped in an array of one element: true is written as [true].
void Data::add_bool(bool value) { m_message.m_impl->add("undefined_type", nlohmann::json::array({value})); }

void Data::add_string(const std::string& value) { m_message.m_impl->add("string", value); }

void Data::add_bytes(const char* type, const std::uint8_t* data, std::size_t size)
{
    nlohmann::json array = nlohmann::json::array();
    for (std::size_t i = 0; i < size; ++i) {
        array.push_back(data[i]);
    }
    m_message.m_impl->add(type, std::move(array));
}

void Data::add_map(const std::map<std::string, std::string>& value)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, mapped] : value) {
        object[key] = mapped;
    }
    m_message.m_impl->add("map", std::move(object));
}

void Data::open_structure() { m_message.m_impl->open.emplace_back(nlohmann::json::object(), 0); }

void Data::close_structure()
{
    auto& impl = *m_message.m_impl;
    // The finished object is moved out before pop_back destroys it, and popped before add, so that
    // it becomes a member of the enclosing structure and takes that one's next number. Needs a
    // structure opened earlier.
    auto finished = std::move(impl.open.back().first);
    impl.open.pop_back();
    impl.add("generated_type", std::move(finished));
}

void Data::add_service_handles(const std::vector<std::pair<std::string, std::string>>& handles)
{
    // The whole list counts as one numbered value; the handles inside it carry no numbers of their
    // own. An empty list gives an empty array.
    nlohmann::json array = nlohmann::json::array();
    for (const auto& [service, instance] : handles) {
        array.push_back(nlohmann::json{{"1_id", "Service_handle"},
                                       {"2_service_id", {{"1_id", "Service_id"}, {"string", service}}},
                                       {"3_instance_id", {{"1_id", "Instance_id"}, {"2_string", instance}}}});
    }
    m_message.m_impl->add("vector", std::move(array));
}

} // namespace oz::com::cpp_binding::trace
