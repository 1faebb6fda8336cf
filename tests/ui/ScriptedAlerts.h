#pragma once

#include "platform/ModalAlert.h"

#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorosignal.h>

namespace varnel::test {

// Answers alerts from a script: the button whose label is `answer` (the cancel button when the
// alert has none of that label). Every alert shown is kept. While `hold` is set, an alert stays
// up until release() is called, so a test can act while it is shown.
class ScriptedAlerts : public QObject, public AlertPresenter
{
    Q_OBJECT

public:
    QCoro::Task<int> present(ModalAlert alert) override
    {
        shown.append(alert);
        ++up;
        if (hold) {
            auto released = qCoro(this, &ScriptedAlerts::released);
            co_await released;
        }
        --up;
        const qsizetype index = alert.buttons.indexOf(answer);
        co_return index >= 0 ? int(index) : alert.cancelButton;
    }

    void release() { Q_EMIT released(); }

    QString answer = QStringLiteral("OK");
    bool hold = false;
    int up = 0;
    QList<ModalAlert> shown;

Q_SIGNALS:
    void released();
};

} // namespace varnel::test
