#include "agent/startup/AgentCommands.h"

int main(int argc, char* argv[])
{
    return TolvagentMain(argc, argv);
}
