#pragma once

#include "app/frmmain.h"
#include "scriptedserial.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

// A main window over the serial double, with its messages recorded instead
// of shown and its settings in a private folder.
class WindowFixture {
public:
    // Points the settings store at a fresh folder; call before any window.
    static void UsePrivateSettings(QTemporaryDir &dir);

    // `doEvents` stands in for processing pending events; empty: the real one.
    explicit WindowFixture(std::set<int32_t> ports = {1, 2, 3},
                           std::function<void()> doEvents = {});
    virtual ~WindowFixture();

    frmMain &window() { return *m_window; }
    template <typename T>
    T *find(const char *name) const
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }
    QPushButton *button(const char *name) const { return find<QPushButton>(name); }
    QComboBox *list(const char *name) const { return find<QComboBox>(name); }
    QLineEdit *box(const char *name) const { return find<QLineEdit>(name); }
    QString monitorText() const;

    ScriptedSerial serial;
    ManualClock clock;
    QList<ConsoleMessage> messages;
    // The local time at clock 0; the window's wall clock moves with `clock`.
    QDateTime wallStart = QDateTime(QDate(2026, 12, 12), QTime(14, 3, 4, 120));
    // What the save dialog answers (empty: cancelled), and what it offered.
    QString savePath;
    QStringList offeredSavePaths;

private:
    frmMain *m_window = nullptr;
};

// The bytes of a frame with its CRC appended.
QByteArray WithCrc(const QByteArray &bytes);
// A frame from hex digits ("010300280001"), CRC appended.
QByteArray Frame(const QByteArray &hex);
// Station 1's reply to a read: the register values, high byte first.
QByteArray ReadReply(const QList<int> &values);
// Station 1's reply to a read holding the data bytes given in hex.
QByteArray Reply(const QByteArray &dataHex);

// Opens COM1 at 9600 on the window and sets the station address.
void OpenFirstPort(WindowFixture &fixture, const QString &station = QStringLiteral("1"));

// Lets `reply` arrive in one burst, lets the line fall quiet, and fires the
// reply timer the way the 300 ms delay would.
void DeliverReply(WindowFixture &fixture, const QByteArray &reply);
