#ifndef SFW_REGISTRY_REGISTRYSTARTSTOP_H
#define SFW_REGISTRY_REGISTRYSTARTSTOP_H

// The library's dispatcher in the process's service locator while the
// registry runs.
namespace OEMBridge {

// Publishes the library's dispatcher unless a dispatcher is there already
// (false then; the framework works with that one). Throws
// Poco::AssertionViolationException "Failed to register OEM Dispatcher" when
// the entry cannot be made.
bool init_SR_OEMBridge();

// Takes out the dispatcher that init_SR_OEMBridge placed, never another
// library's; true when it removed it.
bool deinit_SR_OEMBridge();

}  // namespace OEMBridge

#endif
