#pragma once

#include <QTimer>
#include <QWidget>

namespace varnel::ui {

// A linear progress bar of a share between 0 and 1: a rounded track and its fill, no text. A
// value outside that range is drawn clamped (a share computed a little over 1, or below 0,
// shows full or empty rather than stopping the bar where it was). As wide as its row lets it;
// its height is the bar's own, so a thin bar is made by a small height.
class ProgressBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int defaultHeight = 6;

    explicit ProgressBar(QWidget *parent = nullptr, int height = defaultHeight);

    // The share drawn, already clamped.
    double value() const { return m_value; }
    // Repaints only when the drawn share changes.
    void setValue(double value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_value = 0;
};

// An indeterminate spinner: an arc turning around a faint ring, in a square of the given side.
// It turns only while it is visible, so a hidden one costs nothing.
class Spinner : public QWidget
{
    Q_OBJECT

public:
    explicit Spinner(int side, QWidget *parent = nullptr);

    bool isSpinning() const { return m_timer.isActive(); }

    QSize sizeHint() const override { return {m_side, m_side}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_side;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace varnel::ui
