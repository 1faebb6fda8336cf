#pragma once

#include "platform/ModalAlert.h"

namespace varnel {

// Shows each alert as an application-modal message box and blocks until a button ends it. The
// box runs its own event loop meanwhile, so timers and network replies of the main thread go on.
class MessageBoxAlertPresenter : public AlertPresenter
{
public:
    // The first button is the default (Return); closing the box with Escape or the title bar
    // counts as the last button, the cancelling one.
    int runModal(const ModalAlert &alert) override;
};

} // namespace varnel
