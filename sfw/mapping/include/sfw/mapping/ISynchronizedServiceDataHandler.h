#pragma once

namespace Wexa {
namespace Util {
class MessageSync;
}
namespace Mapping {

// A handler whose worker queue others may put work on.
class ISynchronizedServiceDataHandler {
public:
  virtual ~ISynchronizedServiceDataHandler() = default;
  virtual Wexa::Util::MessageSync& getMessageSync() = 0;
};

}  // namespace Mapping
}  // namespace Wexa
