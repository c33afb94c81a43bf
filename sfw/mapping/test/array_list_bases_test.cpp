#include "sfw/mapping/DataHandler/Array/ArrayListBases.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <vector>

namespace {
namespace array_list_test {

using namespace Wexa::Zrb;
using Wexa::Mapping::ArrayIndexType_t;
using Wexa::Mapping::Int32;
using Wexa::Mapping::DataHandler::Array::ASGArrayListBase;
using Wexa::Mapping::DataHandler::Array::ITechnologyIndexConverter;

// A display-role list that only counts what its delegate asks of it.
class CountingList : public IASGArrayList {
public:
    void changedArray(const IZRBChangedArray::Ptr&) override {}
    void statusArray(const IZRBStatusArray::Ptr&) override {}
    void error(int) override {}
    void insertArrayElements(const IZRBArrayDataList::Ptr& elements, int recordAddress, int index) override
    {
        inserted.push_back({elements.get(), recordAddress, index});
    }
    void deleteArrayElements(const IZRBArrayDataList::Ptr&, int) override {}
    void modifyArrayElement(ZRBArrayElement::Ptr, int) override {}
    void reloadData() override { ++reloads; }
    void refreshElements(const ZRBArrayElement::Ptr&, int, int) override {}
    void stopFetchingData() override {}
    void clearList() override {}
    bool isLoading() override { return false; }
    bool isLoadingError() override { return false; }
    bool isModifyRequestPending() override { return false; }
    int getListId() override { return 0; }
    int getAsgId() override { return 0; }
    int size() override { return 0; }
    int getZrbArrayListSize() override { return 0; }
    int getHighLevelRetryType() override { return 0; }
    ZRBArrayElement::Ptr get(int) override { return ZRBArrayElement::Ptr(); }
    IZRBArrayDataList::Ptr getElements(int, int) override { return IZRBArrayDataList::Ptr(); }
    IZRBArrayDataList::Ptr getAllElements() override { return IZRBArrayDataList::Ptr(); }
    IASGArrayListDelegate* getDelegate() override { return nullptr; }
    Poco::SharedPtr<IASGArrayListChangeNotifier> getChangeNotifier() override
    {
        return Poco::SharedPtr<IASGArrayListChangeNotifier>();
    }
    Poco::SharedPtr<ASGArrayListInternalFactory> getFactory() override
    {
        return Poco::SharedPtr<ASGArrayListInternalFactory>();
    }

    struct Insertion {
        const IZRBArrayDataList* elements;
        int recordAddress;
        int index;
    };
    std::vector<Insertion> inserted;
    int reloads = 0;
};

class GeneratedList : public ASGArrayListBase {
public:
    using ASGArrayListBase::ASGArrayListBase;
    ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(Int32) override
    {
        return ITechnologyIndexConverter<unsigned int>::Ptr();
    }
    void requestGetArray(IASGArrayList*, const IZRBGetArray::Ptr&) override {}
    void requestSetGetArray(IASGArrayList*, const IZRBSetGetArray::Ptr&) override {}
    void requestTimeout(IASGArrayList*, int, bool) override {}
    int getMaxRequestableElements(IASGArrayList*, int) override { return 0; }
    int getDefaultRecordAddress(IASGArrayList*) override { return 0; }
    bool continueLoading(IASGArrayList*) override { return false; }
    ArrayIndexType_t outstanding() const { return lastSetGetGenericItemIndex; }
};

TEST(ASGArrayListBase, OneInsertionIsOutstandingAtATime)
{
    Poco::SharedPtr<CountingList> list(new CountingList);
    GeneratedList generated(nullptr, list);
    EXPECT_EQ(list.get(), generated.getZrbArrayHandler().get());
    EXPECT_EQ(0xFFFFFFFFu, generated.outstanding());

    IZRBArrayDataList::Ptr elements(new ZRBArrayData(4));
    EXPECT_TRUE(generated.insertArrayElements(5, elements, 0x21));
    EXPECT_EQ(5u, generated.outstanding());
    EXPECT_FALSE(generated.insertArrayElements(6, elements, 0x21));
    ASSERT_EQ(1u, list->inserted.size());
    EXPECT_EQ(elements.get(), list->inserted[0].elements);
    EXPECT_EQ(0x21, list->inserted[0].recordAddress);
    EXPECT_EQ(-1, list->inserted[0].index);

    generated.resetGenericItemIndex();
    EXPECT_TRUE(generated.insertArrayElements(6, elements, 3));
    EXPECT_EQ(2u, list->inserted.size());
    generated.triggerReload();
    EXPECT_EQ(1, list->reloads);
}

TEST(ASGArrayListBase, WithoutAListItFailsLoudly)
{
    GeneratedList generated(nullptr, IASGArrayList::Ptr());
    EXPECT_THROW(generated.triggerReload(), Poco::NullPointerException);
    EXPECT_THROW(generated.insertArrayElements(2, IZRBArrayDataList::Ptr(), 0), Poco::NullPointerException);
}

} // namespace array_list_test
} // namespace
