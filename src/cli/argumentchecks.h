#pragma once

#include "options.h"

#include <QString>

namespace CLI {
class App;
}

// Arguments that were given but would mean nothing: an option with an empty
// value (a script's unset variable), and an option the chosen command does
// not use. Either is refused rather than taken as left out or ignored.
namespace ArgumentChecks {

// The chosen command as typed: "read temps", "scan".
QString CommandName(const CLI::App &app);
// The first argument that means nothing, as its refusal; empty when none.
QString MeaninglessArgument(const CLI::App &app, Command command);
// What a refused extra word says: the command that does not take it.
QString ExtraWordsRefusal(const CLI::App &app);

} // namespace ArgumentChecks
