#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QFrame;
class QWidget;

namespace varnel::ui {

// The text styles every window uses, derived from the application font so that the user's
// font size carries through: body is the application font, headline the body in bold, title
// and title 2 larger, and the small styles one point below the body (never under 8 points).
enum class TextStyle { body, headline, title, title2, subheadline, caption, caption2, footnote };

QFont fontFor(TextStyle style);
// Sets the widget's font to the style; `bold` adds weight to any style.
void applyTextStyle(QWidget &widget, TextStyle style, bool bold = false);

// Colours by role. Secondary text is the palette's placeholder colour, as text of the window
// (textColor below); the accent is its highlight (Qt has no accent role of its own).
QColor secondaryColor(const QPalette &palette = {});
QColor accentColor(const QPalette &palette = {});
QColor primaryTextColor(const QPalette &palette = {});

// Fixed colours of warnings and missing values, the same in every palette.
inline const QColor kWarningOrange = QColor(255, 149, 0);
inline const QColor kErrorRed = QColor(255, 59, 48);

// The contrast ratio of two colours as WCAG measures it (1 to 21); alpha is ignored.
double contrastRatio(const QColor &a, const QColor &b);
// `color` as a text colour on `background`: itself when it reads at `minimum` contrast or better,
// else the shade of the same hue nearest to it that does (darker on a light background, lighter
// on a dark one). A translucent colour is first laid over the background. The bright named
// colours stay for fills and symbols; text drawn in them goes through this.
QColor readableOn(const QColor &color, const QColor &background, double minimum = 4.5);
// readableOn() the palette's window colour.
QColor textColor(const QColor &color, const QPalette &palette = {});

// Draws the widget's text (window text, button text and plain text) in `color`, or in the shade
// of it that reads on the widget's window colour (textColor); an invalid colour goes back to the
// palette's own.
void setForeground(QWidget &widget, const QColor &color);

// The thin horizontal rule that separates the parts of a column.
QFrame *divider(QWidget *parent);

} // namespace varnel::ui
