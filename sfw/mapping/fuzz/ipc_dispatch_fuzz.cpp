// Host input of the IPC link: the fuzz input is a sequence of messages, each
// a 16-bit length (little end first) and that many bytes, handed to the link
// as the host would (a length byte of 0xFFFF stands for a null message with
// length 12). Some are reducible, so the raw and queued stores are driven
// too. Every handler reads its whole payload and checks the pointer agrees
// with the length; ASan and UBSan catch any read past a message.

#include "../test/ipc/link_without_database.h"

#include <Poco/Event.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

volatile uint32_t g_sink;

void touch(const uint8_t* payload, uint32_t length)
{
  if ((payload == nullptr) != (length == 0)) {
    std::abort();
  }
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) {
    sum += payload[i];
  }
  g_sink = sum;
}

class FuzzLink : public sfw_mapping_test::LinkWithoutDatabase {
public:
  // Waits until everything queued so far at normal priority has run.
  void drain()
  {
    Poco::Event done;
    class Marker : public Wexa::Util::DataMessageBase {
    public:
      explicit Marker(Poco::Event& done) : m_done(done) {}
      void processData() override {}
      void destroyData() override { m_done.set(); }

    private:
      Poco::Event& m_done;
    };
    if (getMessageSync().enqueueDataMessage(new Marker(done), Wexa::Util::MESSAGE_PRIO_NORMAL)) {
      done.wait();
    }
  }

protected:
  void handleMessageCANReceived(uint16_t, const MsgParamCAN_t&, const uint8_t* d, uint32_t n) override { touch(d, n); }
  void handleMessageEventReceived(uint16_t, uint16_t, const uint8_t* d, uint32_t n) override { touch(d, n); }
  void handleMessageZRBErrorReceived(uint16_t, const MsgParamZRBErr_t&, const uint8_t* d, uint32_t n) override
  {
    touch(d, n);
  }
  void handleMessageZRBResultReceived(uint16_t, const MsgParamZRBRes_t&, const uint8_t* d, uint32_t n) override
  {
    touch(d, n);
  }
  void handleMessageZRBIndicationReceived(uint16_t, const MsgParamZRBInd_t&, const uint8_t* d, uint32_t n) override
  {
    touch(d, n);
  }
  void handleMessageZRBRequestReceived(uint16_t, const MsgParamZRBReq_t&, const uint8_t* d, uint32_t n) override
  {
    touch(d, n);
  }
  void handleMessageZRBAcknowledgeReceived(uint16_t, const MsgParamZRBAck_t&, const uint8_t* d, uint32_t n) override
  {
    touch(d, n);
  }
  void handleMessageRegisterReceiverConfirmationReceived(uint16_t, const MsgParamRegister_t&, const uint8_t* d,
                                                         uint32_t n) override
  {
    touch(d, n);
  }
  void handleMessageUnregisterReceiverConfirmationReceived(uint16_t, const MsgParamRegister_t&, const uint8_t* d,
                                                           uint32_t n) override
  {
    touch(d, n);
  }
  void handleMessageZRBLsgEventReceived(uint16_t, const MsgParamLsgEvent_t&, const uint8_t* d, uint32_t n) override
  {
    touch(d, n);
  }
  void handleDiagnosticDataChanged(const Wexa::Mapping::Diagnosis::DiagnosticDataKey_t&) override {}
  void handleIPCStatusChanged(uint32_t, bool) override {}
  // Indications and CAN frames whose handle is odd are reducible; the test
  // reads only what the length allows.
  bool isReducibleZrbMessageAsync(uint32_t, const uint8_t* m, Wexa::Mapping::ZrbMsgStoreKey& key) override
  {
    if (m[0] != Trivan_Message_ZRB_Indication || m[1] != 0 || (m[2] & 1) == 0) {
      return false;
    }
    key = {m[4], m[5]};
    return true;
  }
  bool isReducableCanMessageAsync(uint32_t, const uint8_t* m, uint32_t& canId) override
  {
    if (m[0] != Trivan_Message_CAN || m[1] != 0 || (m[2] & 1) == 0) {
      return false;
    }
    std::memcpy(&canId, m + 4, sizeof(canId));
    return true;
  }
  uint32_t getOwnIPCAddress() override { return 1; }
};

FuzzLink& link()
{
  static FuzzLink* instance = [] {
    auto* made = new FuzzLink;  // lives for the whole run
    try {
      made->notifyStartup();  // no dispatcher here: the worker runs all the same
    } catch (...) {
    }
    return made;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzLink& target = link();
  size_t at = 0;
  while (at + 2 <= size) {
    uint16_t length = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    if (length == 0xFFFF) {
      target.recvIPCMessage(12, nullptr);
      continue;
    }
    const size_t available = size - at;
    const size_t take = length < available ? length : available;
    // An exact-size copy, so that ASan sees any read past the message.
    std::vector<uint8_t> message(data + at, data + at + take);
    target.recvIPCMessage(static_cast<uint32_t>(take), message.empty() ? nullptr : message.data());
    at += take;
  }
  target.drain();
  return 0;
}
