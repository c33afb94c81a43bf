#pragma once

// A name bound to one value. The field owns its value (the value's parent is
// the field); a field may also exist without a value, which JSON writes as
// null.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/node.h"
#include "ara/rest/util/light_lock.h"

namespace ara::rest::ogm {

class Field : public Node {
public:
    explicit Field(const std::string& name);
    Field(const std::string& name, Pointer<Value>&& value);
    // A literal name made in the node itself, without a string made for the
    // call first. Forced inline, with the length taken apart from the text,
    // so that a literal's length is known where the node is made instead of
    // counted by a call.
    [[gnu::always_inline]] Field(const char* name, Pointer<Value>&& value)
        : m_name(name, impl::TextLength(name)), m_value(std::move(value))
    {
        if (m_value) {
            m_value->SetParent(this);
        }
    }
    Field(std::nullptr_t, Pointer<Value>&& value) = delete;
    Field(Allocator* allocator, const std::string& name, Pointer<Value>&& value);
    // Inline, so that the graph's owning pointers free a field where they
    // are.
    ~Field() override = default;

    NodeType GetType() const override { return kField; }
    // The name's std::hash with the value's hash mixed in (see hash_mix.h).
    std::uint64_t GetHash() const override;

    // Read without the lock: a caller that renames a field while another
    // thread reads it serialises the two itself.
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name);

    // Null when the field holds no value.
    Value* GetValue() { return m_value.get(); }
    const Value* GetValue() const { return m_value.get(); }
    // Destroys the old value; an empty pointer leaves the field without one.
    void SetValue(Pointer<Value>&& value);
    // Hands the old value (without parent) to the caller.
    Pointer<Value> ReplaceValue(Pointer<Value>&& value);

private:
    friend bool operator==(const Field& a, const Field& b);

    mutable util::LightLock m_mutex;
    std::string m_name;
    Pointer<Value> m_value;
};

// Same name and a value of the same kind and content (or no value on both
// sides). The hash is not used: Int 1 and Bool true hash alike but differ.
bool operator==(const Field& a, const Field& b);
bool operator!=(const Field& a, const Field& b);

} // namespace ara::rest::ogm
