/*
 * Small factories for the form's controls. Each one creates a Qt widget with the parent as its
 * owner, sets its object name and places it by a design rectangle in twips. Two helpers set or
 * read text colours.
 */
#include "groupwidgets.h"

#include "ui/look.h"

#include <QApplication>
#include <QPalette>

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &caption, TwipsPlace place)
{
    auto *button = new QPushButton(caption, parent);
    // fromLatin1, so names must be Latin-1 text.
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(TwipsRect(place));
    return button;
}

QLineEdit *MakeBox(QWidget *parent, const char *name, const QString &text, TwipsPlace place)
{
    auto *box = new QLineEdit(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(TwipsRect(place));
    box->setAlignment(Qt::AlignCenter);
    return box;
}

QComboBox *MakeList(QWidget *parent, const char *name, const QStringList &items, TwipsPlace place)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setGeometry(TwipsRect(place));
    list->setEditable(false);
    list->addItems(items);
    return list;
}

QCheckBox *MakeEdgeCheck(QWidget *parent, const char *name, const QString &caption,
                         TwipsPlace place)
{
    auto *check = new QCheckBox(caption, parent);
    check->setObjectName(QString::fromLatin1(name));
    check->setGeometry(TwipsRect(place));
    check->setFont(SongFont(9, true));
    QPalette palette = check->palette();
    // Red is set for both text roles the caption may be drawn with.
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    palette.setColor(QPalette::ButtonText, QColor(255, 0, 0));
    check->setPalette(palette);
    // Fills the background from the palette, covering whatever lies beneath on the frame edge.
    check->setAutoFillBackground(true);
    return check;
}

void SetTextColour(QLineEdit *box, const QColor &colour)
{
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, colour);
    // The change lives in this widget's palette, so it stays until the next call.
    box->setPalette(palette);
}

QColor ButtonTextColour()
{
    // The application palette, not a widget's, so it gives the default before any change made to
    // one widget.
    return QApplication::palette().color(QPalette::ButtonText);
}
