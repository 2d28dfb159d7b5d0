#include <cstdio>

int main()
{
    std::fputs("tolvtray: the tray program is not built yet\n", stderr);
    return 1;
}
