#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace varnel {

// A question to the user: a title, an explanatory text and buttons. Every alert names its
// default button (Return answers with it) and its cancel button (Escape answers with it, and so
// does closing the alert); both are indexes into `buttons`.
struct ModalAlert {
    enum class Style { informational, warning, critical };
    Style style = Style::informational;
    QString title;
    QString text;
    QStringList buttons;
    int defaultButton = 0;
    int cancelButton = 0;

    // A message the user only acknowledges: one "OK" button.
    static ModalAlert notice(Style style, const QString &title, const QString &text)
    {
        return {style, title, text, {QStringLiteral("OK")}, 0, 0};
    }
    static ModalAlert choice(Style style, const QString &title, const QString &text, const QStringList &buttons,
                             int defaultButton, int cancelButton)
    {
        return {style, title, text, buttons, defaultButton, cancelButton};
    }
};

// Shows modal alerts. The application gives the engine one that shows a dialog; tools and tests
// give their own answers. Main thread only.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert and ends with the index in alert.buttons of the button that answered it.
    // The caller awaits the answer; the event loop goes on meanwhile (no nested loop), so other
    // work of the main thread, another alert's caller included, runs while the user decides.
    virtual QCoro::Task<int> present(ModalAlert alert) = 0;
};

// Shows nothing: logs the alert and answers with its cancel button, so a program without
// windows never waits for an answer.
class LoggingAlertPresenter : public AlertPresenter
{
public:
    QCoro::Task<int> present(ModalAlert alert) override;
};

} // namespace varnel
