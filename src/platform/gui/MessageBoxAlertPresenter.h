#pragma once

#include "platform/ModalAlert.h"

namespace varnel {

// Shows each alert as a message box, modal to the active window (to the whole application when
// no window is active), and ends when a button, Return, Escape or closing the box answers it.
// It never runs a nested event loop: the caller awaits the answer while the main thread goes on.
class MessageBoxAlertPresenter : public AlertPresenter
{
public:
    QCoro::Task<int> present(ModalAlert alert) override;
};

} // namespace varnel
