#pragma once

// The leaves of the object graph. Any thread may read and write a value
// while others do: Int and Bool through sequentially consistent atomics,
// Real and String under their own mutex, held only for the copy in or out.
// A comparison reads each operand on its own, so it is not atomic as a pair.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "ara/rest/ogm/node.h"
#include "ara/rest/util/light_lock.h"

namespace ara::rest::ogm {

namespace impl {
struct StringText;
} // namespace impl

class Int : public Value {
public:
    // Inline, as the nodes of a reply's graph are made where it is built.
    explicit Int(long value) : m_value(value) {}
    NodeType GetType() const override { return kInt; }
    // The value's bits as an unsigned number (-1 gives 0xFFFFFFFFFFFFFFFF).
    std::uint64_t GetHash() const override;
    long GetValue() const { return m_value.load(); }
    void SetValue(long value) { m_value.store(value); }

private:
    std::atomic<long> m_value;
};

// IEEE binary128 on the target; whatever long double is elsewhere.
class Real : public Value {
public:
    explicit Real(const long double& value);
    NodeType GetType() const override { return kReal; }
    std::uint64_t GetHash() const override;
    long double GetValue() const;
    void SetValue(long double value);

private:
    mutable util::LightLock m_mutex;
    long double m_value;
};

// A byte string; the JSON writer requires it to be UTF-8.
class String : public Value {
public:
    explicit String(const std::string& value);
    // A literal's text made in the node itself, without a string made for
    // the call first; forced inline, with the length taken apart from the
    // text, so that a literal's length is known there.
    [[gnu::always_inline]] explicit String(const char* value) : m_value(value, impl::TextLength(value)) {}
    explicit String(std::nullptr_t) = delete;
    String(Allocator* allocator, const std::string& value);
    NodeType GetType() const override { return kString; }
    std::uint64_t GetHash() const override;
    // A copy: changing it leaves the node as it is.
    std::string GetValue() const;
    void SetValue(const std::string& value);

private:
    // The writers read the text where it lies, under the same lock, instead
    // of a copy of it.
    friend struct impl::StringText;

    mutable util::LightLock m_mutex;
    std::string m_value;
};

class Bool : public Value {
public:
    explicit Bool(const bool& value);
    NodeType GetType() const override { return kBool; }
    // 1 for true, 0 for false.
    std::uint64_t GetHash() const override { return GetValue() ? 1 : 0; }
    bool GetValue() const { return m_value.load(); }
    void SetValue(bool value) { m_value.store(value); }

private:
    std::atomic<bool> m_value;
};

bool operator==(const Int& a, const Int& b);
bool operator!=(const Int& a, const Int& b);
bool operator<(const Int& a, const Int& b);
bool operator>(const Int& a, const Int& b);
bool operator<=(const Int& a, const Int& b);
bool operator>=(const Int& a, const Int& b);

// IEEE ordered comparisons: a NaN makes every one but != false.
bool operator==(const Real& a, const Real& b);
bool operator!=(const Real& a, const Real& b);
bool operator<(const Real& a, const Real& b);
bool operator>(const Real& a, const Real& b);
bool operator<=(const Real& a, const Real& b);
bool operator>=(const Real& a, const Real& b);

// Byte order of the texts.
bool operator==(const String& a, const String& b);
bool operator!=(const String& a, const String& b);
bool operator<(const String& a, const String& b);
bool operator>(const String& a, const String& b);
bool operator<=(const String& a, const String& b);
bool operator>=(const String& a, const String& b);

bool operator==(const Bool& a, const Bool& b);
bool operator!=(const Bool& a, const Bool& b);

} // namespace ara::rest::ogm

template <>
struct std::hash<ara::rest::ogm::Real> {
    std::size_t operator()(const ara::rest::ogm::Real& value) const { return value.GetHash(); }
};

template <>
struct std::hash<ara::rest::ogm::String> {
    std::size_t operator()(const ara::rest::ogm::String& value) const { return value.GetHash(); }
};
