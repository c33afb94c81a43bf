#pragma once

// What a mapping service keeps once for all its handlers: the index
// manager of its mapped arrays.

#include "sfw/mapping/Array/ArrayIndexManager.h"

#include <Poco/SharedPtr.h>

namespace Wexa {
namespace Mapping {

class IWexaServiceGeneral {
public:
  virtual ~IWexaServiceGeneral() = default;
  virtual Poco::SharedPtr<Array::IArrayIndexManager> getArrayIndexManager() const = 0;
};

class WexaServiceGeneral : public IWexaServiceGeneral {
public:
  WexaServiceGeneral() : m_arrayIndexManager(new Array::ArrayIndexManager) {}
  Poco::SharedPtr<Array::IArrayIndexManager> getArrayIndexManager() const override { return m_arrayIndexManager; }

private:
  Poco::SharedPtr<Array::IArrayIndexManager> m_arrayIndexManager;
};

}  // namespace Mapping
}  // namespace Wexa
