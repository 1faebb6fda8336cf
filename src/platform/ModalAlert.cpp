#include "platform/ModalAlert.h"

#include "platform/Log.h"

namespace varnel {
namespace {

class LoggingAlertPresenter : public AlertPresenter
{
public:
    QCoro::Task<int> present(ModalAlert alert) override
    {
        logLine(u"Alert", alert.title + QStringLiteral(": ") + alert.text);
        co_return alert.cancelButton;
    }
};

AlertPresenter *&installed()
{
    static AlertPresenter *presenter = nullptr;
    return presenter;
}

} // namespace

AlertPresenter &AlertPresenter::current()
{
    static LoggingAlertPresenter fallback;
    AlertPresenter *presenter = installed();
    return presenter ? *presenter : fallback;
}

void AlertPresenter::setCurrent(AlertPresenter *presenter)
{
    installed() = presenter;
}

} // namespace varnel
