// A value and a constraint of an attribute from JSON text: {"type": 0..5,
// "array": bool, "constraint": {"enum": [...]} | {"format": text} |
// {"classes": [...]} | {"min": x, "max": y, "step": z}, "value": any}; any
// other text is tried as a text value of every type. A refused value leaves
// the stored one; an accepted one passes its check again unchanged, is
// found in an index under its own value (and, for text, under itself as a
// literal search), and converts to a REST attribute or is refused with a
// Poco exception.

#include "sfw/db/JSONDataCache/DBData/AttributeIndex.h"
#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintEnum.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintFormat.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintOneOf.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintResolution.h"
#include "sfw/db/JSONDataCache/DBData/WexaDataConverter.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/RegularExpression.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Poco::Dynamic::Var;
using namespace Wexa::DBData;

Poco::SharedPtr<aConstraint> constraintFrom(const Poco::JSON::Object::Ptr& spec)
{
    if (spec.isNull()) {
        return nullptr;
    }
    try {
        if (spec->has("enum")) {
            Poco::SharedPtr<ConstraintEnum> c = new ConstraintEnum;
            const auto values = spec->getArray("enum");
            for (size_t i = 0; values && i < values->size(); ++i) {
                c->getEnumValues().insert(values->get(i).convert<std::string>());
            }
            return c;
        }
        if (spec->has("format")) {
            Poco::SharedPtr<ConstraintFormat> c = new ConstraintFormat;
            c->setFormat(spec->get("format").convert<std::string>());
            return c;
        }
        if (spec->has("classes")) {
            Poco::SharedPtr<ConstraintOneOf> c = new ConstraintOneOf;
            std::vector<std::string> classes;
            const auto values = spec->getArray("classes");
            for (size_t i = 0; values && i < values->size(); ++i) {
                classes.push_back(values->get(i).convert<std::string>());
            }
            c->setClasses(classes);
            return c;
        }
        Poco::SharedPtr<ConstraintResolution> c = new ConstraintResolution;
        if (spec->has("min")) {
            c->setMinimum(spec->get("min"));
        }
        if (spec->has("max")) {
            c->setMaximum(spec->get("max"));
        }
        if (spec->has("step")) {
            c->setResolution(spec->get("step"));
        }
        return c;
    } catch (const Poco::Exception&) {
        // A constraint that cannot be built (a bad class, a member that is
        // no text): the value is tried without one.
        return nullptr;
    }
}

bool textOf(const Var& value, std::string& out)
{
    try {
        out = value.convert<std::string>();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

void check(AttributeType type, bool isArray, const Poco::SharedPtr<aConstraint>& constraint, const Var& value)
{
    Attribute::Ptr definition = new Attribute("v", type, isArray);
    if (!constraint.isNull()) {
        definition->setConstraints({constraint});
    }
    AttributeValue cell(1, definition, 1);
    const Var before = isArray ? Var(AttributeValue::ValueArrayPtr(new AttributeValue::ValueArray{Var("before")}))
                               : Var("before");
    cell.setValue(before, false);
    bool stored = false;
    try {
        stored = cell.setValue(value);
    } catch (const Poco::Exception&) {
        std::abort();
    }
    if (!stored) {
        const bool unchanged =
            isArray ? cell.getValue().extract<AttributeValue::ValueArrayPtr>().get() ==
                              before.extract<AttributeValue::ValueArrayPtr>().get() &&
                          before.extract<AttributeValue::ValueArrayPtr>()->size() == 1
                    : cell.getValue().type() == typeid(std::string) && cell.getValue().extract<std::string>() == "before";
        if (!unchanged) {
            std::abort();
        }
        return;
    }
    if (!cell.hasValue()) {
        return;  // an empty value clears
    }

    // Accepted once, accepted again as it is stored, and equal to itself (a
    // reference is compared by its URI, which an unchecked one may lack).
    AttributeValue again(1, definition, 2);
    if (!again.setValue(cell.getValue())) {
        std::abort();
    }
    try {
        if (cell.compareValue(again.getValue()) != Wexa::Util::EQUAL) {
            std::abort();
        }
    } catch (const Poco::Exception&) {
        if (type != AttrType_Object) {
            std::abort();
        }
    }

    // Found under its own value.
    IAttributeIndex::Ptr index;
    if (isArray) {
        index = new AttributeIndex<Index::ArrayValue>(definition);
    } else {
        index = new AttributeIndex<Index::SimpleValue>(definition);
    }
    if (!index->update(cell, cell.getValue())) {
        std::abort();
    }
    std::string text;
    const Var probe = isArray ? (cell.getValue().extract<AttributeValue::ValueArrayPtr>()->empty()
                                     ? Var()
                                     : cell.getValue().extract<AttributeValue::ValueArrayPtr>()->front())
                              : cell.getValue();
    if (!probe.isEmpty() && textOf(probe, text)) {
        if (index->find(probe).size() != 1) {
            std::abort();
        }
        if (type == AttrType_String && !text.empty() &&
            index->find(Poco::RegularExpression(Index::searchPattern(text))).size() != 1) {
            std::abort();
        }
    }

    try {
        std::unique_ptr<Wexa::Data::AttributeBase> converted(WexaDataConverter::createAttribute(1, cell));
        if (converted && converted->getName() != "v") {
            std::abort();
        }
    } catch (const Poco::Exception&) {
        // An array element that does not convert is refused this way.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Poco::JSON::Object::Ptr spec;
    try {
        Poco::JSON::Parser parser;
        spec = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        spec = nullptr;
    } catch (const std::exception&) {
        spec = nullptr;
    }
    if (spec.isNull() || !spec->has("value")) {
        for (int type = 0; type <= 5; ++type) {
            check(static_cast<AttributeType>(type), false, nullptr, Var(text));
        }
        return 0;
    }
    int type = 0;
    bool isArray = false;
    try {
        type = spec->optValue<int>("type", 0);
        isArray = spec->optValue<bool>("array", false);
    } catch (const Poco::Exception&) {
        return 0;
    }
    if (type < 0 || type > 5) {
        return 0;
    }
    Poco::JSON::Object::Ptr constraintSpec;
    if (spec->isObject("constraint")) {
        constraintSpec = spec->getObject("constraint");
    }
    check(static_cast<AttributeType>(type), isArray, constraintFrom(constraintSpec), spec->get("value"));
    return 0;
}
