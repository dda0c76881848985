#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>

// What the soaks ask of the main window and how they judge it: the requests
// of every device group, and after each exchange, whether every control
// shows what its handler left in it or exactly the value the module holds.
namespace SoakOracle {

// How a control shows a register value.
enum class Shows {
    Tenths,     // signed, /10, -2048 shows "错误"
    Hundredths, // signed, /100, -2048 shows "错误"
    Offset,     // signed, /100
    Unsigned,
    Long,     // two registers, high word first; the top bit set shows nothing
    ListIndex // the low byte is the list position
};

struct Control {
    QString name;
    uint16_t reg;
    Shows shows;
};

struct Request {
    QString button;
    QList<Control> controls; // what the reply fills
    bool hundredths = false; // the 0.01 °C check box "temp_High"
    bool wide = false;       // the 32-bit resistance check box "H_RES"
    QString writeBox;        // a write: the box whose text it sends
    bool offsetWrite = false;
};

// Every read of every group (both widths and resolutions), and the writes
// of one B value and one offset.
QList<Request> AllRequests();
// Only the reads.
QList<Request> ReadRequests();

// The text of every named box and the position of every list.
using Snapshot = QMap<QString, QString>;
Snapshot Take(const QWidget &window);

// The module's register at an address.
using RegisterRead = std::function<uint16_t(uint16_t address)>;

// Each control of `window` that changed since `blanked` (taken right after
// the request's button) and does not show the model's value, described.
QStringList WrongControls(const Request &request, const Snapshot &blanked, const QWidget &window,
                          const RegisterRead &model);

// VmRSS of this process, in kB.
long ResidentKilobytes();
// Bytes the allocator has handed out and not had back.
size_t HeapInUse();

} // namespace SoakOracle
