/*
 * Connects JSONSerializer to the reader and the writer: Deserialize goes to read_json, Serialize
 * and SerializeInto to write_json. Each conversion runs inside converted(), so a standard
 * exception from below reaches the caller as a SerializationException.
 */
#include "ara/rest/serialize/json_serializer.h"

#include <ostream>

#include "ara/rest/exception.h"
#include "json_reader.h"
#include "json_writer.h"

namespace ara::rest::serialize {
namespace {

constexpr const char* kJsonMimeType = "application/json";

// Every failure of a conversion leaves as SerializationException with the
// cause's text.
template <typename F>
auto converted(F&& conversion)
{
    try {
        // The return type follows the conversion, so one that returns nothing works too.
        return conversion();
    } catch (const SerializationException&) {
        // This handler has to come first: a SerializationException passes on as it is instead of
        // being built again from its text.
        throw;
    } catch (const std::exception& failure) {
        throw SerializationException(failure.what());
    }
}

} // namespace

JSONSerializer::JSONSerializer() : Serializer(kJsonMimeType) {}

JSONSerializer::JSONSerializer(Allocator* allocator) : Serializer(kJsonMimeType, allocator) {}

JSONSerializer::~JSONSerializer() = default;

Pointer<ogm::Object> JSONSerializer::Deserialize(const std::string& text) const
{
    return converted([&] { return impl::read_json(text); });
}

Pointer<ogm::Object> JSONSerializer::Deserialize(std::istream& in) const
{
    return converted([&] { return impl::read_json(in); });
}

std::string JSONSerializer::Serialize(const Pointer<ogm::Object>& object) const
{
    return converted([&] {
        std::string text;
        // An empty pointer gives a null object here, which is written as null.
        impl::write_json(text, object.get());
        return text;
    });
}

// Written from the object itself: a deep copy first would only cost time,
// the writer changes nothing.
std::string JSONSerializer::Serialize(const ogm::Object& object) const
{
    return converted([&] {
        std::string text;
        impl::write_json(text, &object);
        return text;
    });
}

void impl::SerializeInto(std::string& out, const ogm::Object& object)
{
    // write_json appends, so earlier content has to go first. After a failure the string is left
    // empty.
    out.clear();
    converted([&] { impl::write_json(out, &object); });
}

void JSONSerializer::Serialize(std::ostream& out, const Pointer<ogm::Object>& object) const
{
    impl::Json_layout layout;
    // A field width set on the stream asks for indented text: width 3 indents by three fill
    // characters per level. The width is reset before the output, which would otherwise pad a
    // shorter text such as {} up to it.
    if (out.width() > 0) {
        layout.indent = static_cast<int>(out.width());
        layout.fill = out.fill();
        out.width(0);
    }
    // The text is complete before the stream gets any of it, so a failed conversion writes
    // nothing.
    std::string text = converted([&] {
        std::string written;
        impl::write_json(written, object.get(), nullptr, layout);
        return written;
    });
    out << text;
}

} // namespace ara::rest::serialize
