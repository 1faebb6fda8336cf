/*
 * Builds the help window's field guide: a scrolling column with an annotated screenshot beside one
 * row per required field, then two note columns on how missing fields are handled and on tips.
 * rowTexts supplies each field's symbol, texts and place. The places go to the image view keyed by
 * field, and the same list makes the rows, so both sides cover the same fields. Hovering a row
 * emits its field, setHoveredField highlights the matching row and passes the field on to the
 * image view, and leaving the row clears both.
 */
#include "ui/windows/HelpView.h"

#include "ui/shared/NamedColors.h"
#include "ui/shared/Switch.h"
#include "ui/shared/TextStyles.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace varnel::ui {
namespace {

// One field of the guide: the texts of its row and the place handed to the image view for that
// field.
struct RowText {
    IPTCField field;
    QString icon;
    QString title;
    QString description;
    FieldRect place;
};

QList<RowText> rowTexts()
{
    // City and State/Province share this description.
    const QString location = QStringLiteral("Required for location formatting: 'in City, State'");
    // The order here is the order of the rows on screen.
    return {
        {IPTCField::event,
         QStringLiteral("trophy"),
         QStringLiteral("Event"),
         QStringLiteral("Used for team names and context.\nFormat as 'Team A vs. Team B' when possible."),
         {0.51, 0.041, 0.45, 0.032}},
        {IPTCField::dateTime,
         QStringLiteral("calendar"),
         QStringLiteral("Date/Time"),
         QStringLiteral("Critical for all caption styles.\nIf missing, date will be omitted from the caption."),
         {0.51, 0.074, 0.45, 0.032}},
        {IPTCField::city, QStringLiteral("map"), QStringLiteral("City"), location, {0.51, 0.112, 0.45, 0.032}},
        {IPTCField::venue,
         QStringLiteral("building.2"),
         QStringLiteral("Venue/Location"),
         QStringLiteral("Creates specific captions: ") + HelpView::exampleVenue,
         {0.51, 0.148, 0.45, 0.032}},
        {IPTCField::state,
         QStringLiteral("map.fill"),
         QStringLiteral("State/Province"),
         location,
         {0.51, 0.18, 0.45, 0.032}},
        {IPTCField::copyright,
         QStringLiteral("c.circle"),
         QStringLiteral("Copyright"),
         QStringLiteral("Required if you want your copyright/credit line at the end of the caption.\nIf missing, "
                        "your copyright/credit line will not be included."),
         {0.012, 0.818, 0.448, 0.08}},
    };
}

// Word wrap lets long descriptions break within the row's width; `secondary` tints the text with
// the palette's secondary colour.
QLabel *textLabel(const QString &text, TextStyle style, bool bold, QWidget *parent, bool secondary = false)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyTextStyle(*label, style, bold);
    if (secondary)
        setForeground(*label, secondaryColor(label->palette()));
    return label;
}

QLabel *symbolLabel(const QString &name, const QColor &color, int side, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The picture is drawn at the parent's device pixel ratio, so `parent` must not be null.
    label->setPixmap(symbolPicture(name, QSize(side, side), color, parent->devicePixelRatioF()));
    label->setAccessibleName(name);
    return label;
}

// A column of the lower part: a symbol beside a block of texts, top-aligned.
QWidget *noteColumn(const QString &symbol, const QColor &color, QWidget *parent, QVBoxLayout *&block)
{
    // `block` is an out parameter: it receives the new text layout, which the caller then fills,
    // while the symbol stays top-aligned beside it.
    auto *column = new QWidget(parent);
    auto *row = new QHBoxLayout(column);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const int side = QFontMetrics(fontFor(TextStyle::title2)).height();
    row->addWidget(symbolLabel(symbol, color, side, column), 0, Qt::AlignTop);
    block = new QVBoxLayout();
    block->setSpacing(12);
    row->addLayout(block, 1);
    return column;
}

QVBoxLayout *bulletStack(int spacing)
{
    auto *stack = new QVBoxLayout();
    stack->setSpacing(spacing);
    return stack;
}

} // namespace

FieldRow::FieldRow(const QString &icon, const QString &title, const QString &description, IPTCField field,
                   QWidget *parent)
    : QWidget(parent)
    , m_field(field)
{
    // The name is "row" followed by the field's raw value in lower camel case, with its first
    // letter replaced by the raw value's first letter in upper case.
    setObjectName(QStringLiteral("row")
                  + lowerCamelCase(rawValue(field)).replace(0, 1, rawValue(field).at(0).toUpper()));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    const int side = QFontMetrics(fontFor(TextStyle::title2)).height();
    // The symbol is at most 22 points high in a 24-point column, so the titles line up whichever
    // symbol each row uses.
    QLabel *symbol = symbolLabel(icon, kBlue, std::min(side, 22), this);
    symbol->setFixedWidth(24);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(4);
    QLabel *heading = textLabel(title, TextStyle::headline, true, this);
    heading->setObjectName(QStringLiteral("title"));
    texts->addWidget(heading);
    texts->addSpacing(2);
    QLabel *explanation = textLabel(description, TextStyle::caption, false, this, true);
    explanation->setObjectName(QStringLiteral("description"));
    texts->addWidget(explanation);
    layout->addLayout(texts, 1);
}

void FieldRow::setHighlighted(bool highlighted)
{
    // Setting the same state again does nothing, so only a real change repaints.
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void FieldRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // Entering and leaving only report the field; the highlight is set from outside through
    // setHighlighted.
    Q_EMIT entered(m_field);
}

void FieldRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    Q_EMIT left();
}

void FieldRow::paintEvent(QPaintEvent *)
{
    // An unhighlighted row paints nothing and leaves the parent's background showing.
    if (!m_highlighted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(path, withOpacity(kBlue, 0.1));
}

HelpView::HelpView(ImageLookup images, QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("helpView"));
    // Its window sets the smallest size, cut to what the screen has room for; what does not fit
    // then scrolls.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The vertical bar stays on, so the content width does not change when the text starts to need
    // scrolling.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(30, 20, 30, 20);
    column->setSpacing(20);

    column->addWidget(textLabel(QStringLiteral("Photo Mechanic IPTC Preset Guide - Required Fields"), TextStyle::title,
                                true, content));
    column->addSpacing(8);
    column->addWidget(
        textLabel(QStringLiteral("For best caption quality, include these fields in your Photo Mechanic IPTC preset:"),
                  TextStyle::headline, false, content));

    // The same list feeds the coordinates and the rows, so every row's field has a place in the
    // image view.
    const QList<RowText> texts = rowTexts();
    FieldCoordinates coordinates;
    for (const RowText &text : texts)
        coordinates[text.field] = text.place;

    column->addSpacing(10);
    auto *top = new QHBoxLayout();
    top->setSpacing(20);
    auto *imageColumn = new QWidget(content);
    imageColumn->setObjectName(QStringLiteral("screenshotRegion"));
    // The column's height follows a 1.264 width-to-height ratio, rounded up: a width of 500 gives
    // ceil(395.6) = 396.
    imageColumn->setFixedSize(imageColumnWidth, int(std::ceil(imageColumnWidth / 1.264)));
    m_image = new PhotoMechanicImageView(imageColumnWidth, coordinates, std::move(images), imageColumn);
    // The image view is placed by hand at the column's corner, not by a layout; the column's fixed
    // size reserves its room in the row.
    m_image->move(0, 0);
    top->addWidget(imageColumn, 0, Qt::AlignTop);

    auto *fields = new QVBoxLayout();
    fields->setSpacing(16);
    QLabel *required = textLabel(QStringLiteral("Required Fields"), TextStyle::title2, true, content);
    setForeground(*required, kBlue);
    fields->addWidget(required);
    for (const RowText &text : texts) {
        auto *row = new FieldRow(text.icon, text.title, text.description, text.field, content);
        // Entering a row hovers its field, and leaving any row clears the hover.
        connect(row, &FieldRow::entered, this, [this](IPTCField field) { setHoveredField(field); });
        connect(row, &FieldRow::left, this, [this] { setHoveredField(std::nullopt); });
        m_rows.append(row);
        fields->addWidget(row);
    }
    fields->addStretch(1);
    top->addLayout(fields, 1);
    column->addLayout(top);
    column->addSpacing(10);
    column->addWidget(divider(content));

    auto *notes = new QHBoxLayout();
    notes->setSpacing(20);
    // noteColumn sets `handled` to its text layout before the next line fills it.
    QVBoxLayout *handled = nullptr;
    QWidget *left = noteColumn(QStringLiteral("info.circle.fill"), kBlue, content, handled);
    handled->addWidget(textLabel(QStringLiteral("How Missing Fields Are Handled"), TextStyle::title2, true, left));
    handled->addWidget(
        textLabel(QStringLiteral("The AI is explicitly instructed to:"), TextStyle::subheadline, true, left, true));
    QVBoxLayout *rules = bulletStack(8);
    for (const QString &line :
         {QStringLiteral("• Use ONLY the XMP context provided - it will never guess missing fields"),
          QStringLiteral("• Omit the date entirely if the date/time is not present"),
          QStringLiteral("• Adapt location formatting based on available fields"),
          QStringLiteral("• Use generic terms (e.g., 'during the game') if the Event is missing")})
        rules->addWidget(textLabel(line, TextStyle::caption, false, left, true));
    handled->addLayout(rules);
    handled->addStretch(1);
    notes->addWidget(left, 1, Qt::AlignTop);

    QVBoxLayout *tips = nullptr;
    QWidget *right = noteColumn(QStringLiteral("lightbulb.fill"), kYellow, content, tips);
    tips->addWidget(textLabel(QStringLiteral("Tips for Best Results"), TextStyle::title2, true, right));
    QVBoxLayout *tipLines = bulletStack(8);
    tipLines->addWidget(
        textLabel(QStringLiteral("• Use consistent date format"), TextStyle::caption, false, right, true));
    tipLines->addWidget(textLabel(QStringLiteral("• Include venue name in IPTC Location field"), TextStyle::caption,
                                  false, right, true));
    QVBoxLayout *credit = bulletStack(4);
    credit->addWidget(textLabel(QStringLiteral("• Format the Copyright field as you would want your credit line to "
                                               "appear at the end of the caption. Examples:"),
                                TextStyle::caption, false, right, true));
    // The examples are indented 8 points under their bullet.
    QVBoxLayout *examples = bulletStack(2);
    examples->setContentsMargins(8, 0, 0, 0);
    for (const QString &line :
         {QStringLiteral("  ◦ AP: (AP Photo/%1)"), QStringLiteral("  ◦ Getty: (Photo by %1/Getty Images)"),
          QStringLiteral("  ◦ Imagn: (Mandatory Credit: %1-Imagn Images)")}) {
        // Each example fills %1 with examplePhotographer and is named creditExample, so all three
        // can be found together.
        QLabel *example = textLabel(line.arg(examplePhotographer), TextStyle::caption, false, right, true);
        example->setObjectName(QStringLiteral("creditExample"));
        examples->addWidget(example);
    }
    credit->addLayout(examples);
    tipLines->addLayout(credit);
    tips->addLayout(tipLines);
    tips->addStretch(1);
    notes->addWidget(right, 1, Qt::AlignTop);
    column->addLayout(notes);
    column->addWidget(divider(content));
    column->addStretch(1);

    setWidget(content);
}

FieldRow *HelpView::row(IPTCField field) const
{
    // A linear search over the rows; a field with no row gives null.
    for (FieldRow *row : m_rows) {
        if (row->field() == field)
            return row;
    }
    return nullptr;
}

void HelpView::setHoveredField(std::optional<IPTCField> field)
{
    m_hoveredField = field;
    // Each row is compared with the optional field, so null clears every row and a field lights
    // only its own row.
    for (FieldRow *row : m_rows)
        row->setHighlighted(field == row->field());
    // The image view gets the same field, which keeps its highlight in step with the rows.
    m_image->setHoveredField(field);
}

} // namespace varnel::ui
