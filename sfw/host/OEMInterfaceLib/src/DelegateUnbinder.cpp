#include "DelegateUnbinder.h"

IDelegateUnbinder::~IDelegateUnbinder() = default;
