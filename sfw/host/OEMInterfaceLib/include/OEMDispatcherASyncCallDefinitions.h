#pragma once

// Subscribing framework objects to the host's inputs.

#include "OEMDispatcherPayloads.h"

namespace OEMInterface {

class OEMDispatcher;

class OEMDispatcherAsyncCallDefinitions {
public:
    explicit OEMDispatcherAsyncCallDefinitions(OEMDispatcher* caller) : _caller(caller) {}
    virtual ~OEMDispatcherAsyncCallDefinitions() = default;

protected:
    OEMDispatcher* _caller;
};

} // namespace OEMInterface
