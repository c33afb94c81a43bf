// A library that is no access-control plug-in: it lacks the entry point.

extern "C" int not_check_policy() { return 0; }
