#pragma once

#include <QAbstractButton>

namespace varnel::ui {

// A button drawn as a link: its text alone in the palette's link colour, underlined while the
// pointer is over it or it has the focus, no wider than its text. "&" in the text marks a
// mnemonic, as on other buttons (withLiteralAmpersands).
class LinkButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit LinkButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};

} // namespace varnel::ui
