#pragma once

#include "ui/look.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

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
