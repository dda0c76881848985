#pragma once

#include "consolelink.h"
#include "ui/groupwidgets.h"

#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <functional>

constexpr int kChannelRows = 8;

// The eight rows of a read-only channel group: each row's value box and its
// "读取CHn" button, which runs `readChannel(index)` through the window's
// request gate. Returns the boxes.
std::array<QLineEdit *, kChannelRows>
BuildChannelRows(QWidget *frame, const ChannelRow (&rows)[kChannelRows], ConsoleLink &link,
                 QObject *context, const std::function<void(int index)> &readChannel);

// The group's "读取所有" button under its rows.
QPushButton *MakeReadAllButton(QWidget *frame, const char *name);
