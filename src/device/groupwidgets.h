#pragma once

#include "consolelink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

// Controls placed at design positions given in twips inside their frame.
struct TwipsPlace {
    int x;
    int y;
    int width;
    int height;
};

// A channel row of a read-only group: its value box and its read button.
struct ChannelRow {
    const char *box;
    TwipsPlace boxAt;
    const char *button;
    TwipsPlace buttonAt;
};

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &caption,
                        TwipsPlace place);
// A single-line box with its text centred.
QLineEdit *MakeBox(QWidget *parent, const char *name, const QString &text, TwipsPlace place);
// A drop-down list that accepts no typed text.
QComboBox *MakeList(QWidget *parent, const char *name, const QStringList &items, TwipsPlace place);
// A check box on the frame's top edge: red bold caption in 9 pt.
QCheckBox *MakeEdgeCheck(QWidget *parent, const char *name, const QString &caption,
                         TwipsPlace place);

// Sets a box's text colour (it then stays until set again).
void SetTextColour(QLineEdit *box, const QColor &colour);
QColor ButtonTextColour();

// Connects a button that sends a request: its handler runs through the
// window's RunRequest.
template <typename Handler>
void ConnectRequest(QPushButton *button, ConsoleLink &link, QObject *context, Handler handler)
{
    QObject::connect(button, &QPushButton::clicked, context,
                     [&link, handler] { link.RunRequest(handler); });
}
