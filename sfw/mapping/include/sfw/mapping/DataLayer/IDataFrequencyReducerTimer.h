#pragma once

namespace Wexa {
namespace Mapping {
namespace DataLayer {

// The owner of a frequency reducer: told on the reducer's timer thread that
// listed data is due. It may only queue work there (the reducer holds its
// list mutex during the call).
class IDataFrequencyReducerTimer {
public:
  virtual void processRefreshTimer() = 0;

protected:
  virtual ~IDataFrequencyReducerTimer() = default;
};

}  // namespace DataLayer
}  // namespace Mapping
}  // namespace Wexa
