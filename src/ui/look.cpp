/*
 * Builds the 宋体 font with a fallback list of CJK families and a pixel size fixed as at 96 dpi.
 */
#include "look.h"

#include <QStringList>
#include <cmath>

QFont SongFont(double points, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("serif")});
    // Pixels are points × 96 / 72, rounded. Example: 9 pt gives 12 px, and 40 pt gives 53.33, so
    // 53 px.
    font.setPixelSize(static_cast<int>(std::lround(points * 96.0 / 72.0)));
    font.setBold(bold);
    return font;
}
