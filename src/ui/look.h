#pragma once

#include <QFont>
#include <QRect>

// The window's design is laid out in twips: 15 twips = 1 pixel at 96 dpi.
constexpr int Twips(int twips)
{
    return (twips + 7) / 15;
}

inline QRect TwipsRect(int x, int y, int width, int height)
{
    return QRect(Twips(x), Twips(y), Twips(width), Twips(height));
}

// A control's design position inside its frame, in twips.
struct TwipsPlace {
    int x;
    int y;
    int width;
    int height;
};

inline QRect TwipsRect(TwipsPlace place)
{
    return TwipsRect(place.x, place.y, place.width, place.height);
}

// 宋体 at a point size of the design, sized in pixels as at 96 dpi so the
// layout holds whatever the screen reports.
QFont SongFont(double points, bool bold = false);
