#include "core/runningmark.h"

// Only the Windows installer looks for running programs.
void MarkProgramRunning() {}
