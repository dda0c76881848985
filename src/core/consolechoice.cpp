/*
 * Defines the settings section and keys under which the console stores its chosen port and rate,
 * and the baud list whose positions the Baudrate key stores.
 */
#include "consolechoice.h"

namespace ConsoleChoice {

const char *const kSection = "Config";
const char *const kComPortKey = "ComPort";
const char *const kBaudrateKey = "Baudrate";

const QStringList &BaudRates()
{
    // A function-local static, built once on first call and shared by every caller.
    static const QStringList rates = {
        QStringLiteral("300"),   QStringLiteral("600"),   QStringLiteral("1200"),
        QStringLiteral("2400"),  QStringLiteral("4800"),  QStringLiteral("9600"),
        QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("43000"),
        QStringLiteral("56000"), QStringLiteral("57600"), QStringLiteral("115200")};
    return rates;
}

} // namespace ConsoleChoice
