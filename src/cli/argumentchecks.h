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

// Text kept with a record (a serial number, the operator, the reference
// thermometer) is one plain line: the refusal of `what` when `text` holds a
// control character (below U+0020, U+007F, U+0080 to U+009F), a format
// character or a line or paragraph separator; empty when it does not.
QString PlainTextRefusal(const QString &what, const QString &text);
// --serials: one serial number per station, each plain and not empty.
Checked<QStringList> SerialList(const QString &text);
// check and calibrate: --serial, --serials, --operator and --reference, for
// the stations of -a; empty when they fit.
QString RecordTextRefusal(const Options &options);

} // namespace ArgumentChecks
