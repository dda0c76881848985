// Marks itself as a running KRT660 program, as both programs do, says
// "marked", and holds the mark until its standard input ends: the installer's
// tests check that the installer and uninstaller refuse to go on meanwhile.
#include "core/runningmark.h"

#include <cstdio>

int main()
{
    MarkProgramRunning();
    std::puts("marked");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
