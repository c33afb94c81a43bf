#pragma once

// The serializer of "application/json".
//
// Written text: compact (no white space) with the members of every object in
// ascending byte order of their names; strings as UTF-8 without escaping
// what is not ASCII; numbers as Python's json module writes them (integers
// in decimal, reals in their shortest round-trip form, "1.0", "1e+16"). A
// name that occurs twice in one object is written once, with the first
// field's value, which is the field the lookups of the graph see. A field
// without a value and an empty array slot are null, so that what was read
// as null is written back in its place; an object with no field in its
// slots, or none selected, is {}. A stream with a
// field width set gets the text indented by that many fill characters per
// level (the width is reset).
//
// Read text: one JSON value; null gives an empty pointer that callers check,
// an empty array an empty object, and every other non-object a failure. A
// member repeated in one object keeps its first value. Members are placed in
// ascending byte order of their names.
//
// Refused, as SerializationException: nesting deeper than kMaxDepth (either
// way; a text of nothing but '[' ends at the limit, not on the stack), an
// integer outside the signed 64-bit range (no silent wrap or loss to a
// float), a real that is not finite, a string that is not UTF-8, and any
// field or element that cannot be written (nothing is silently left out).

#include <cstddef>
#include <iosfwd>
#include <string>

#include "ara/rest/serialize/serializer.h"

namespace ara::rest::serialize {

class JSONSerializer : public Serializer {
public:
    static constexpr std::size_t kMaxDepth = 512;

    JSONSerializer();
    explicit JSONSerializer(Allocator* allocator);
    ~JSONSerializer() override;

    Pointer<ogm::Object> Deserialize(const std::string& text) const override;
    Pointer<ogm::Object> Deserialize(std::istream& in) const override;
    std::string Serialize(const Pointer<ogm::Object>& object) const override;
    std::string Serialize(const ogm::Object& object) const override;
    void Serialize(std::ostream& out, const Pointer<ogm::Object>& object) const override;
};

namespace impl {

// What JSONSerializer::Serialize(object) writes, put in place of `out`'s
// text, so that a caller that writes many (the server, a reply at a time)
// keeps one text's storage; failures as that Serialize's.
void SerializeInto(std::string& out, const ogm::Object& object);

} // namespace impl

} // namespace ara::rest::serialize
