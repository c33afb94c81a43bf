// Compiles the precompiled header every test executable shares; the program
// itself has no tests and is never run.
#include <gtest/gtest.h>
