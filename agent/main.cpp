// The agent's start-up arrives with its own layer; until then the program
// only says so.
#include <cstdio>

int main()
{
    std::fputs("tolvagent: start-up is not built yet\n", stderr);
    return 1;
}
