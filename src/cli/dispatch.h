#pragma once

#include "options.h"

#include <QTextStream>

// Runs the command of a parsed command line: talks to the module, prints the
// result on `out` and any failure as one line on `err`, and gives the exit
// code.
int RunCommand(const Options &options, QTextStream &out, QTextStream &err);
