/*
 * Appends each alert to shown and emits presented(); while hold is set, it waits for release(),
 * then answers with the scripted label's index.
 */
#include "support/ScriptedAlerts.h"

#include <qcoro/qcorosignal.h>

namespace varnel::test {

QCoro::Task<int> ScriptedAlerts::present(ModalAlert alert)
{
    shown.append(alert);
    ++up;
    Q_EMIT presented(alert);
    if (hold) {
        auto released = qCoro(this, &ScriptedAlerts::released);
        co_await released;
    }
    --up;
    // For example, answer "Delete" with buttons {Cancel, Delete} gives 1, while a label that is
    // missing or empty gives -1, which falls back to cancelButton.
    const qsizetype index = answer.isEmpty() ? -1 : alert.buttons.indexOf(answer);
    co_return index >= 0 ? int(index) : alert.cancelButton;
}

QStringList ScriptedAlerts::titles() const
{
    QStringList result;
    for (const ModalAlert &alert : shown)
        result.append(alert.title);
    return result;
}

} // namespace varnel::test
