#pragma once

#include <QColor>

namespace varnel::ui {

// The standard named colours the windows draw with (blue symbols and bars, the step colours of
// onboarding, the red outline of the guide), the same in every palette.
inline const QColor kBlue = QColor(0, 122, 255);
inline const QColor kGreen = QColor(52, 199, 89);
inline const QColor kOrange = QColor(255, 149, 0);
inline const QColor kPurple = QColor(175, 82, 222);
inline const QColor kCyan = QColor(50, 173, 230);
inline const QColor kYellow = QColor(255, 204, 0);
inline const QColor kRed = QColor(255, 59, 48);
inline const QColor kGray = QColor(142, 142, 147);

// The colour at `opacity` (0 to 1).
inline QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace varnel::ui
