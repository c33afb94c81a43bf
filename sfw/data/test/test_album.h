/*
 * Ties the properties of an album to an index: indexed supplies the list that both add and drop
 * walk, so the two stay in step when a property is added there. Constructing an album does not
 * enter it in a Test_index_user; that takes a call to add. The query helpers then return the
 * objects found.
 */
#pragma once

// A small indexed object for the index tests: a name, a year, tags and a
// catalogue URI, registered at a PropertyIndexUser that the tests can reach.

#include "sfw/data/Data/Base/Property.h"
#include "sfw/data/Data/Base/PropertyIndexUser.h"
#include "test_object.h"

#include <string>
#include <vector>

namespace sfw_data_test {

using namespace Wexa::Data::Base;

class Test_album : public Test_object {
public:
    Test_album(const std::string& name, int64_t year)
        : Test_object(Type("albums", Type("media"))),
          m_name("name", this, PropertyValueString(name)),
          m_year("year", this, PropertyValueNumberBase<int64_t>(year, 1900, 2100, {})),
          m_tags("tags", this, PropertyValueArray<PropertyValueString>()),
          m_uri("uri", this, PropertyValueUri(std::string("http://host/media/albums/") + name))
    {
    }
    // The base destructor makes the same call, but by then the members declared here are gone.
    // Unregistering in this body happens while they still exist.
    ~Test_album() override { unregisterAllProperties(); }

    PropertyString m_name;
    PropertyInteger m_year;
    PropertyStringArray m_tags;
    PropertyUri m_uri;

    // The pointers lead into this album and are valid only as long as it lives.
    std::vector<PropertyBase*> indexed() { return {&m_name, &m_year, &m_tags, &m_uri}; }
};

class Test_index_user : public PropertyIndexUser {
public:
    using PropertyIndexUser::registerPropertyAtIndex;
    using PropertyIndexUser::unregisterPropertyAtIndex;

    void add(Test_album& album)
    {
        for (PropertyBase* p : album.indexed()) {
            registerPropertyAtIndex(p);
        }
    }
    void drop(Test_album& album)
    {
        for (PropertyBase* p : album.indexed()) {
            unregisterPropertyAtIndex(p);
        }
    }
    std::vector<Object*> byValue(const std::string& key, std::set<std::string> values) const
    {
        IndexGenericValueQuery query;
        query.key = key;
        query.values = std::move(values);
        return find(query);
    }
    // Unlike byValue, this names no key, only the values to look for.
    std::vector<Object*> anyValue(std::set<std::string> values) const
    {
        IndexFreeTextQuery query;
        query.values = std::move(values);
        return find(query);
    }
};

}  // namespace sfw_data_test
