#include "program.h"
#include "system_call_api.h"

int main(int argc, char** argv)
{
    static oz::plk::launcher::System_call_api system_call;
    return oz::plk::launcher::run_procstarter(argc, argv, system_call);
}
