/*
 * Builds the eight rows of a read-only channel group and its read-all button at twips positions;
 * each row's read click goes through the window's request gate with its zero-based row index, and
 * the caller keeps the returned boxes to show replies in.
 */
#include "channelrows.h"

std::array<QLineEdit *, kChannelRows>
BuildChannelRows(QWidget *frame, const ChannelRow (&rows)[kChannelRows], ConsoleLink &link,
                 QObject *context, const std::function<void(int index)> &readChannel)
{
    std::array<QLineEdit *, kChannelRows> boxes{};
    for (int i = 0; i < kChannelRows; ++i) {
        const ChannelRow &row = rows[i];
        boxes[static_cast<size_t>(i)] = MakeBox(frame, row.box, QString(), row.boxAt);
        auto *read =
            MakeButton(frame, row.button, QStringLiteral("读取CH%1").arg(i + 1), row.buttonAt);
        // The index is captured by value, so each button reports its own row.
        ConnectRequest(read, link, context, [readChannel, i] { readChannel(i); });
    }
    return boxes;
}

QPushButton *MakeReadAllButton(QWidget *frame, const char *name)
{
    auto *readAll = MakeButton(frame, name, QStringLiteral("读取所有"), {405, 3960, 1665, 375});
    readAll->setFont(SongFont(10.5));
    return readAll;
}
