#include "main_loop.h"

int main(int argc, char** argv) { return ara::exec::state_management_main(argc, argv); }
