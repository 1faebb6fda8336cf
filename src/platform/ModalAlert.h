#pragma once

#include <QString>
#include <QStringList>

namespace varnel {

// A modal question to the user: a title, an explanatory text and buttons, the first being the
// default. Running it blocks the caller until a button ends it.
struct ModalAlert {
    enum class Style { informational, warning, critical };
    Style style = Style::informational;
    QString title;
    QString text;
    QStringList buttons;
};

// Shows modal alerts. The application installs one that shows a dialog; tools and tests
// install their own answers. Main thread only.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    // The index in alert.buttons of the button that ended the alert.
    virtual int runModal(const ModalAlert &alert) = 0;

    // The presenter installed by the program; without one, alerts are logged and answered
    // with their last button (the cancelling one), so a program without windows never blocks.
    static AlertPresenter &current();
    static void setCurrent(AlertPresenter *presenter);
};

} // namespace varnel
