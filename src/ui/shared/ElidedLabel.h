#pragma once

#include <QLabel>

namespace varnel::ui {

// A one-line label that shows as much of its text as fits, cutting it with "…" (at the end, in
// the middle, ...) and cutting again whenever its width changes. It asks for no more width than
// its neighbours leave it.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);

    // The whole text; text() is what is shown.
    QString fullText() const { return m_fullText; }
    // Does nothing when the text is already the one held.
    void setFullText(const QString &text);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();

    Qt::TextElideMode m_mode;
    QString m_fullText;
};

} // namespace varnel::ui
