/*
 * Reads what the console saved in its settings file: the baud rate, stored as an index into the
 * console's rate list and kept only when the serial layer has a code for it, and, only on request,
 * the port, stored as a 1-based position in the list of ports found now.
 */
#include "portchoice.h"

#include "core/consolechoice.h"
#include "core/settingsstore.h"
#include "serial/ccomm.h"
#include "serial/global.h"
#include "serial/systemserial.h"

const QString kConsoleSettings = QStringLiteral("krt660-console");

RememberedChoice ReadRememberedChoice(bool withPort)
{
    RememberedChoice choice;
    const SettingsStore store(kConsoleSettings);
    const QStringList &rates = ConsoleChoice::BaudRates();
    // The stored value is an index into ConsoleChoice::BaudRates(), bounded by that list's last
    // index; -1 is what comes back when nothing is stored.
    const int rateIndex = store.ReadInt(ConsoleChoice::kSection, ConsoleChoice::kBaudrateKey, -1, 0,
                                        static_cast<int>(rates.size()) - 1);
    if (rateIndex >= 0 && Global::BaudCode(rates.at(rateIndex).toInt()) >= 0)
        choice.baudRate = rates.at(rateIndex).toInt();

    if (!withPort)
        return choice;
    constexpr int kLastListed = 100;
    // Position 0 means no remembered port; positions count from 1 in the port list, up to 100.
    const int position =
        store.ReadInt(ConsoleChoice::kSection, ConsoleChoice::kComPortKey, 0, 1, kLastListed);
    if (position == 0)
        return choice;
    const std::unique_ptr<SerialRoutines> routines = MakeSystemSerialRoutines();
    cComm comm(*routines);
    std::vector<int32_t> ports;
    const int32_t count = comm.GetComPortList(ports);
    // A position past the ports found now gives no port; e.g. position 3 with two ports listed
    // leaves comPort empty.
    if (position <= count)
        choice.comPort = ports[static_cast<size_t>(position - 1)];
    return choice;
}
