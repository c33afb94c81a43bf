#include "GenericDelegate.h"

namespace {

// What an empty GenericDelegate holds: a null pointer, so that fetching a
// handler from it is a bad cast like fetching one of another type.
void* const nothing = nullptr;

} // namespace

GenericDelegate::GenericDelegate() : holder(nothing) {}

GenericDelegate::~GenericDelegate()
{
    clear();
}

void GenericDelegate::clear()
{
    holder = nothing;
}
