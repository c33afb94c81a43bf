#pragma once

// What the raw and queued ZRB data messages call on the mapping worker.

#include "sfw/mapping/ZrbMsgStoreKey.h"

#include <Poco/SharedPtr.h>

#include <vector>

namespace Wexa {
namespace Mapping {

class IZrbMsgDataHandler {
public:
  // One complete IPC message (header and payload), shared by a raw message
  // and the store entry it fills.
  typedef Poco::SharedPtr<std::vector<unsigned char>> MessageBufferPtr;

  virtual void processZrbRawDataSync(ZrbMsgStoreKey key, MessageBufferPtr& buffer) = 0;
  virtual void processZrbQueuedDataSync(ZrbMsgStoreKey key) = 0;
  virtual void destroyZrbQueuedDataSync(ZrbMsgStoreKey key) = 0;

protected:
  virtual ~IZrbMsgDataHandler() = default;
};

class IIPCReceiver {
public:
  // One complete IPC message; the bytes are copied before the call returns.
  virtual void recvIPCMessage(uint32_t length, uint8_t* message) = 0;

protected:
  virtual ~IIPCReceiver() = default;
};

}  // namespace Mapping
}  // namespace Wexa
