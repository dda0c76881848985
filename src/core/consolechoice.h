#pragma once

#include <QStringList>

// The port choice the console remembers in its settings store: section
// "Config", key "ComPort" the 1-based position of the port in the window's
// port list (the ports that opened at start-up), key "Baudrate" the position
// of the rate in the window's baud list.
namespace ConsoleChoice {

extern const char *const kSection;
extern const char *const kComPortKey;
extern const char *const kBaudrateKey;

// The rates of the window's baud list, in list order.
const QStringList &BaudRates();

} // namespace ConsoleChoice
