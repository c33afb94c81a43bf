#pragma once

// What libcapquery exports: the library is built with every symbol hidden,
// and only the classes and functions marked with this are its interface.
#define CAPQUERY_API __attribute__((visibility("default")))
