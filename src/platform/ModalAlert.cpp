/*
 * Logs the alert's title and text, then answers at once with its cancel button.
 */
#include "platform/ModalAlert.h"

#include "platform/Log.h"

namespace varnel {

QCoro::Task<int> LoggingAlertPresenter::present(ModalAlert alert)
{
    logLine(u"Alert", alert.title + QStringLiteral(": ") + alert.text);
    co_return alert.cancelButton;
}

} // namespace varnel
