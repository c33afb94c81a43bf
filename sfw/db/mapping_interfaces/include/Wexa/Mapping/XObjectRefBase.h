#ifndef WEXA_MAPPING_XOBJECTREFBASE_H
#define WEXA_MAPPING_XOBJECTREFBASE_H

// The reference table of a mapping service: for each mapping object id the
// references it takes part in, as referring or as referred object. The
// concrete mapping code fills it; the service database only reads it. The
// table owns its records, and each record its referring attribute.

#include "Wexa/Mapping/IAttributeIdent.h"

#include <list>
#include <map>
#include <set>

namespace Wexa {
namespace Mapping {

class XObjectRefBase {
public:
    class XObjectRefData {
    public:
        XObjectRefData(IAttributeIdent* from, int to) : pointingFromObjectData(from), pointingToId(to) {}
        XObjectRefData(const XObjectRefData&) = delete;
        XObjectRefData& operator=(const XObjectRefData&) = delete;
        virtual ~XObjectRefData() { delete pointingFromObjectData; }

        IAttributeIdent* pointingFromObjectData;
        const int pointingToId;
    };

    typedef std::list<XObjectRefData*> DependencyList;
    typedef std::map<int, DependencyList> XObjectRefDataMap;

    XObjectRefBase() = default;
    XObjectRefBase(const XObjectRefBase&) = delete;
    XObjectRefBase& operator=(const XObjectRefBase&) = delete;

    // A record may sit in the lists of both objects of a reference: each is
    // deleted once.
    virtual ~XObjectRefBase() {
        std::set<XObjectRefData*> owned;
        for (auto& entry : mapXObjectRefData) {
            owned.insert(entry.second.begin(), entry.second.end());
        }
        for (XObjectRefData* data : owned) {
            delete data;
        }
    }

    // The references of an id; empty when it takes part in none.
    DependencyList getDependencyInfos(int objId) const {
        auto it = mapXObjectRefData.find(objId);
        return it == mapXObjectRefData.end() ? DependencyList() : it->second;
    }

    XObjectRefDataMap mapXObjectRefData;
};

}  // namespace Mapping
}  // namespace Wexa

#endif
