#ifndef SFW_DB_DBDATA_ATTRIBUTEINDEX_H
#define SFW_DB_DBDATA_ATTRIBUTEINDEX_H

// The index of one attribute over all objects of an element type: for every
// distinct value the entries (object row id, attribute value row id) that
// hold it, in the order they were put there. Searches by value and by a
// regular expression over the value's whole text. Array attributes are
// keyed by their elements; an array matches when one element does and is
// returned once.

#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"
#include "sfw/db/JSONDataCache/DBData/OwnerThread.h"
#include "sfw/db/JSONDataCache/DBData/aDBTableEntry.h"

#include <Poco/Bugcheck.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/Nullable.h>
#include <Poco/RegularExpression.h>
#include <Poco/SharedPtr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace DBData {
namespace Index {

class IndexEntry {
public:
    IndexEntry(DbId xobj, DbId attrValue) : idXObj(xobj), idAttrValue(attrValue) {}
    virtual ~IndexEntry() = default;
    IndexEntry(const IndexEntry&) = default;
    IndexEntry& operator=(const IndexEntry&) = default;

    DbId getXObjId() const { return idXObj; }
    DbId getAttrValueId() const { return idAttrValue; }
    bool operator<(const IndexEntry& other) const
    {
        return idXObj != other.idXObj ? idXObj < other.idXObj : idAttrValue < other.idAttrValue;
    }
    bool operator==(const IndexEntry& other) const
    {
        return idXObj == other.idXObj && idAttrValue == other.idAttrValue;
    }

private:
    DbId idXObj;
    DbId idAttrValue;
};

using IndexGroup = std::vector<IndexEntry>;

// The key of a single value, ordered and compared by the value's text (as
// Poco::Dynamic::Var orders values), made once. Empty values order after
// all others and are equivalent to each other; values without a text (a
// stored object) order before them, by nothing else.
class SimpleValue {
public:
    explicit SimpleValue(const Poco::Dynamic::Var& var);

    bool operator<(const SimpleValue& other) const;
    // Equality with a search value made a key once.
    bool match(const SimpleValue& probe) const;
    // The whole text of the value must match; an empty text never does. The
    // text is made once and kept (a cache, not part of the key).
    bool match(const Poco::RegularExpression& expression) const;

    const Poco::Dynamic::Var& getValue() const { return value; }

private:
    enum Kind : int { Text = 0, NoText = 1, Empty = 2 };

    mutable Poco::Nullable<std::string> svalue;
    Poco::Dynamic::Var value;
    std::string m_orderText;
    Kind m_kind = Empty;
};

// The key of an array value, one SimpleValue per element; ordered
// lexicographically.
class ArrayValue {
public:
    // From an empty value, a null vector or a vector of values;
    // Poco::BadCastException for anything else.
    explicit ArrayValue(const Poco::Dynamic::Var& var);

    bool operator<(const ArrayValue& other) const;
    bool match(const SimpleValue& probe) const;
    bool match(const Poco::RegularExpression& expression) const;

    const std::vector<SimpleValue>& getValues() const { return values; }

private:
    std::vector<SimpleValue> values;
};

// A search value as a whole-text pattern: every character stands for itself
// except "%" (also in its encoded form "%25", read whole), which stands for
// any run of characters (line ends included), as in Util::WildcardPattern.
// However many wildcards it holds, matching it takes one pass over a text.
std::string searchPattern(const std::string& searchValue);

}  // namespace Index

class IAttributeIndex {
public:
    using Ptr = Poco::SharedPtr<IAttributeIndex>;

    explicit IAttributeIndex(const Attribute::Ptr& attribute);
    virtual ~IAttributeIndex();

    // The attribute value's entry now holds `value` (the key comes from
    // `value`, not from the stored value). False for a value of another
    // attribute; an array value that is no vector throws before anything
    // changes.
    virtual bool update(const AttributeValue& attrValue, const Poco::Dynamic::Var& value) = 0;
    // True when forgotten or never indexed.
    virtual bool remove(const AttributeValue& attrValue) = 0;
    virtual Index::IndexGroup find(const Poco::RegularExpression& expression) const = 0;
    virtual Index::IndexGroup find(const Poco::Dynamic::Var& value) const = 0;
    // Takes over the entries of an index of the same kind whose attribute
    // changed its type: each value converted to this index's type; a value
    // that does not convert is left out.
    virtual void reindexFrom(const IAttributeIndex& previous) = 0;

    const Attribute& getAttribute() const { return *m_attribute; }
    // Hands the index to another owning thread (OwnerThread.h).
    void releaseOwner() const { m_owner.release(); }

    static void printLogError(const std::string& text);

protected:
    bool sameAttribute(const AttributeValue& attrValue) const;

    // An element type that keeps the index for an equal new definition.
    friend class Element;

    Attribute::Ptr m_attribute;
    OwnerThread m_owner;
};

template <class Key>
class AttributeIndex : public IAttributeIndex {
public:
    // A group keeps its entries in the order they were put there by a
    // number each takes then: an entry leaves its group without a search
    // of it, however many entries share the value (a flag that thousands of
    // objects hold changes for all of them in linear time).
    using Group = std::map<uint64_t, Index::IndexEntry>;
    using IndexMap = std::map<Key, Group>;
    struct Placed {
        Key key;
        uint64_t order;
    };
    using EntryMap = std::map<Index::IndexEntry, Placed>;

    explicit AttributeIndex(const Attribute::Ptr& attribute) : IAttributeIndex(attribute) {}
    ~AttributeIndex() override = default;

    bool update(const AttributeValue& attrValue, const Poco::Dynamic::Var& value) override
    {
        SFW_DB_ASSERT_OWNER(m_owner);
        if (!sameAttribute(attrValue)) {
            printLogError("Failed to update index for attribute " + m_attribute->getName() + " with value for attribute " +
                          attrValue.getName());
            return false;
        }
        Key key(value);
        const Index::IndexEntry entry(attrValue.getParent(), attrValue.getDBID());
        auto found = m_entries.find(entry);
        if (found == m_entries.end()) {
            auto inserted = m_entries.emplace(entry, Placed{key, 0});
            if (!inserted.second) {
                printLogError("Failed to insert new entry to AttributeIndex '" + attrValue.getName() + "'");
                return false;
            }
            found = inserted.first;
        } else {
            removeIndexEntry(found);
            found->second.key = key;
        }
        insertIndexEntry(found);
        return true;
    }

    bool remove(const AttributeValue& attrValue) override
    {
        SFW_DB_ASSERT_OWNER(m_owner);
        if (!sameAttribute(attrValue)) {
            printLogError("Failed to remove index for attribute " + m_attribute->getName());
            return false;
        }
        auto found = m_entries.find(Index::IndexEntry(attrValue.getParent(), attrValue.getDBID()));
        if (found == m_entries.end()) {
            return true;
        }
        removeIndexEntry(found);
        m_entries.erase(found);
        return true;
    }

    Index::IndexGroup find(const Poco::RegularExpression& expression) const override { return findImpl(expression); }
    Index::IndexGroup find(const Poco::Dynamic::Var& value) const override { return findImpl(Index::SimpleValue(value)); }

    void reindexFrom(const IAttributeIndex& previous) override
    {
        SFW_DB_ASSERT_OWNER(m_owner);
        const auto* same = dynamic_cast<const AttributeIndex<Key>*>(&previous);
        if (same == nullptr) {
            return;
        }
        for (const auto& entry : same->m_entries) {
            std::unique_ptr<Key> key;
            try {
                key.reset(new Key(converted(entry.second.key)));
            } catch (const Poco::Exception&) {
                continue;
            }
            const auto inserted = m_entries.emplace(entry.first, Placed{*key, 0});
            if (inserted.second) {
                insertIndexEntry(inserted.first);
            }
        }
    }

    size_t size() const { return m_entries.size(); }
    size_t distinctKeys() const { return m_index.size(); }

private:
    Poco::Dynamic::Var converted(const Index::SimpleValue& key) const
    {
        Poco::Dynamic::Var value = key.getValue();
        if (!value.isEmpty()) {
            m_attribute->convertValue(value);
        }
        return value;
    }
    Poco::Dynamic::Var converted(const Index::ArrayValue& key) const
    {
        AttributeValue::ValueArrayPtr values(new AttributeValue::ValueArray);
        for (const Index::SimpleValue& element : key.getValues()) {
            Poco::Dynamic::Var value = element.getValue();
            if (!value.isEmpty()) {
                Attribute::convertValue(m_attribute->getType(), value);
            }
            values->push_back(value);
        }
        return values;
    }

    template <class Argument>
    Index::IndexGroup findImpl(const Argument& argument) const
    {
        SFW_DB_ASSERT_OWNER(m_owner);
        Index::IndexGroup result;
        for (const auto& group : m_index) {
            if (group.first.match(argument)) {
                for (const auto& placed : group.second) {
                    result.push_back(placed.second);
                }
            }
        }
        return result;
    }

    // At the end of the group of the entry's key.
    void insertIndexEntry(typename EntryMap::iterator placed)
    {
        auto group = m_index.find(placed->second.key);
        if (group == m_index.end()) {
            group = m_index.emplace(placed->second.key, Group()).first;
        }
        placed->second.order = ++m_lastOrder;
        group->second.emplace_hint(group->second.end(), placed->second.order, placed->first);
    }

    void removeIndexEntry(typename EntryMap::iterator found)
    {
        auto group = m_index.find(found->second.key);
        if (group == m_index.end() || group->second.empty()) {
            poco_bugcheck_msg("attribute index: entry without group");
        }
        if (group->second.erase(found->second.order) == 0) {
            poco_bugcheck_msg("attribute index: entry missing from its group");
        }
        if (group->second.empty()) {
            m_index.erase(group);
        }
    }

    IndexMap m_index;
    EntryMap m_entries;
    uint64_t m_lastOrder = 0;
};

}  // namespace DBData
}  // namespace Wexa

#endif
