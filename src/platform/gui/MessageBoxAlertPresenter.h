#pragma once

#include "platform/ModalAlert.h"

#include <QPointer>
#include <QWidget>

namespace varnel {

// Shows each alert as a message box, modal to the active window (to the whole application when
// no window is active), and ends when a button, Return, Escape or closing the box answers it.
// It never runs a nested event loop: the caller awaits the answer while the main thread goes on.
// With a widget given, each box is modal to that widget's window instead (when it is shown).
class MessageBoxAlertPresenter : public AlertPresenter
{
public:
    explicit MessageBoxAlertPresenter(QWidget *owner = nullptr)
        : m_owner(owner)
    {
    }

    QCoro::Task<int> present(ModalAlert alert) override;

private:
    QPointer<QWidget> m_owner;
};

} // namespace varnel
