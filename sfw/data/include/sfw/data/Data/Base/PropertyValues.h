#ifndef SFW_DATA_DATA_BASE_PROPERTYVALUES_H
#define SFW_DATA_DATA_BASE_PROPERTYVALUES_H

// The scalar values: booleans, bounded 64-bit integers with a resolution,
// UUIDs and URIs.

#include "sfw/data/Data/Base/PropertyValue.h"

#include <Poco/Nullable.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Wexa {
namespace Data {
namespace Base {

class PropertyValueBoolean : public PropertyValue<bool> {
public:
    PropertyValueBoolean() : PropertyValue<bool>(false) {}
    explicit PropertyValueBoolean(bool value) : PropertyValue<bool>(value) {}
    PropertyValueBoolean(const PropertyValueBoolean&) = default;
    PropertyValueBoolean& operator=(const PropertyValueBoolean&) = default;

    bool isValidValue(const bool&) const override { return true; }
    Poco::Dynamic::Var getGenericValue() const override { return m_value; }

protected:
    bool parseString(const std::string& text, bool& out) const override;
};

template <typename T>
class PropertyValueNumberBase : public PropertyValue<T> {
public:
    PropertyValueNumberBase() : PropertyValue<T>(T()) {}
    PropertyValueNumberBase(T value, const Poco::Nullable<T>& min, const Poco::Nullable<T>& max,
                            const Poco::Nullable<T>& resolution)
        : PropertyValue<T>(value), m_minValue(min), m_maxValue(max), m_resolution(resolution)
    {
    }
    PropertyValueNumberBase(const PropertyValueNumberBase&) = default;
    PropertyValueNumberBase& operator=(const PropertyValueNumberBase&) = default;

    // New bounds and resolution apply to later changes; the stored value
    // stays as it is.
    void setConstraints(const Poco::Nullable<T>& min, const Poco::Nullable<T>& max)
    {
        m_minValue = min;
        m_maxValue = max;
    }
    void setResolution(const Poco::Nullable<T>& resolution) { m_resolution = resolution; }

    Poco::Dynamic::Var getGenericValue() const override { return this->m_value; }

    bool isValidValue(const T& value) const override
    {
        if (!m_minValue.isNull() && value < m_minValue.value()) {
            return false;
        }
        if (!m_maxValue.isNull() && value > m_maxValue.value()) {
            return false;
        }
        return true;
    }

    bool setValue(const T& value) override;
    std::string toString() const override;

protected:
    bool parseString(const std::string& text, T& out) const override;

    Poco::Nullable<T> m_minValue;
    Poco::Nullable<T> m_maxValue;
    Poco::Nullable<T> m_resolution;
};

template <>
bool PropertyValueNumberBase<int64_t>::setValue(const int64_t& value);
template <>
std::string PropertyValueNumberBase<int64_t>::toString() const;
template <>
bool PropertyValueNumberBase<int64_t>::parseString(const std::string& text, int64_t& out) const;

extern template class PropertyValueNumberBase<int64_t>;

class PropertyValueUuid : public PropertyValue<Poco::UUID> {
public:
    // A new random (version 4) UUID.
    PropertyValueUuid();
    explicit PropertyValueUuid(const Poco::UUID& value) : PropertyValue<Poco::UUID>(value) {}
    // Malformed text throws Poco::SyntaxException.
    explicit PropertyValueUuid(const std::string& text) : PropertyValue<Poco::UUID>(Poco::UUID(text)) {}
    PropertyValueUuid(const PropertyValueUuid&) = default;
    PropertyValueUuid& operator=(const PropertyValueUuid&) = default;

    Poco::Dynamic::Var getGenericValue() const override { return m_value.toString(); }
    bool isValidValue(const Poco::UUID& value) const override { return value != Poco::UUID::null(); }

protected:
    bool parseString(const std::string& text, Poco::UUID& out) const override;
};

class PropertyValueUri : public PropertyValue<Poco::URI> {
public:
    PropertyValueUri() : PropertyValue<Poco::URI>(Poco::URI()) {}
    explicit PropertyValueUri(const Poco::URI& value) : PropertyValue<Poco::URI>(value) {}
    // Malformed text throws Poco::SyntaxException.
    explicit PropertyValueUri(const std::string& text) : PropertyValue<Poco::URI>(Poco::URI(text)) {}
    PropertyValueUri(const PropertyValueUri&) = default;
    PropertyValueUri& operator=(const PropertyValueUri&) = default;

    Poco::Dynamic::Var getGenericValue() const override { return m_value.toString(); }
    bool isValidValue(const Poco::URI& value) const override { return !value.empty(); }
    std::vector<std::string> getPathSegments() const;

    // Ordered by path alone (valueLess); equal only when every component is.

protected:
    bool parseString(const std::string& text, Poco::URI& out) const override;
};

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
