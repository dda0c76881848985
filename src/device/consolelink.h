#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <functional>

// What a device group may use of the main window: the pending-request code,
// the send pipeline with its station prefix, and the console's message box.
class ConsoleLink {
public:
    virtual ~ConsoleLink() = default;

    virtual void SetPendingCmd(int32_t code) = 0;
    // Sends the station prefix followed by `fixedPart` (which begins with a
    // space). A station address that is not a number is refused with a
    // message and nothing is sent; returns whether the request went out.
    virtual bool SendWithPrefix(const QString &fixedPart) = 0;
    // Sends a whole request text that carries its own station address.
    virtual bool SendHexCommand(const QString &text) = 0;
    // Runs the handler of a request button. The window may hold it back
    // while another exchange must not be mixed with it, and runs it then.
    virtual void RunRequest(const std::function<void()> &request) { request(); }
    // A message box with the console's title as caption.
    virtual void ShowMessage(const QString &text, bool informationIcon) = 0;
    // The local time that stamps a reading.
    virtual QDateTime Now() const { return QDateTime::currentDateTime(); }
};

// A group of the main window that decodes the replies of its own codes.
class DeviceGroup {
public:
    virtual ~DeviceGroup() = default;
    // Runs the decoder of `code` on `frame` (already CRC-checked); false when
    // the code is not this group's.
    virtual bool Decode(int32_t code, const QByteArray &frame) = 0;
};

// Connects a button that sends a request: its handler runs through the
// window's RunRequest.
template <typename Handler>
void ConnectRequest(QPushButton *button, ConsoleLink &link, QObject *context, Handler handler)
{
    QObject::connect(button, &QPushButton::clicked, context,
                     [&link, handler] { link.RunRequest(handler); });
}
