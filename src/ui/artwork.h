#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The splash picture and the window icon, drawn rather than shipped.
QPixmap SplashPicture(QSize size);
QIcon WindowIcon();
