#pragma once

#include "platform/ModalAlert.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace varnel::test {

// Answers alerts from a script, as a user would: with the button whose label is `answer`, or the
// cancel button when `answer` is empty or the alert has no button of that label (the user who
// declines, or presses Escape). Every alert shown is kept in `shown`, in order, and announced
// by presented(). While `hold` is set, an alert stays up until release() is called, so a test
// can act, or start more work, while it is shown; `up` counts the alerts shown at the moment.
class ScriptedAlerts : public QObject, public AlertPresenter
{
    Q_OBJECT

public:
    QCoro::Task<int> present(ModalAlert alert) override;

    // Answers every alert held up now.
    void release() { Q_EMIT released(); }
    // The titles of the alerts shown, in order.
    QStringList titles() const;

    QString answer;
    bool hold = false;
    int up = 0;
    QList<ModalAlert> shown;

Q_SIGNALS:
    void presented(const varnel::ModalAlert &alert);
    void released();
};

} // namespace varnel::test
