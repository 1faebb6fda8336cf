#pragma once

#include "ui/shared/ImageResources.h"
#include "ui/windows/PhotoMechanicImageView.h"

#include <QScrollArea>

#include <functional>
#include <optional>

namespace varnel::ui {

// One row of the guide's field list: a blue symbol, the field's title and its explanation.
// Highlighted while the guide's hovered field is its own; entering the row makes it the hovered
// field, leaving it clears the hovered field whatever it holds.
class FieldRow : public QWidget
{
    Q_OBJECT

public:
    FieldRow(const QString &icon, const QString &title, const QString &description, IPTCField field,
             QWidget *parent = nullptr);

    IPTCField field() const { return m_field; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

Q_SIGNALS:
    void entered(IPTCField field);
    void left();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    IPTCField m_field;
    bool m_highlighted = false;
};

// The IPTC preset guide: which preset fields the captions rely on, where each sits in the
// preset dialog (outlined on its screenshot while the pointer rests on the field's row), how
// missing fields are handled and tips. It reads no store; its only state is the hovered field.
class HelpView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int imageColumnWidth = 520;

    explicit HelpView(ImageLookup images = applicationImages(), QWidget *parent = nullptr);

    std::optional<IPTCField> hoveredField() const { return m_hoveredField; }
    void setHoveredField(std::optional<IPTCField> field);

    PhotoMechanicImageView &imageView() const { return *m_image; }
    FieldRow *row(IPTCField field) const;

    // The example place of the venue row and the example photographer of the credit lines.
    static inline const QString exampleVenue = QStringLiteral("'at Example Stadium in Anytown, Pa.'");
    static inline const QString examplePhotographer = QStringLiteral("Jane Doe");

private:
    std::optional<IPTCField> m_hoveredField;
    PhotoMechanicImageView *m_image;
    QList<FieldRow *> m_rows;
};

} // namespace varnel::ui
