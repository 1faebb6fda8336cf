#pragma once

#include "app/ShellWindows.h"

namespace varnel::ui {

// Makes the application's windows as Qt Widgets windows.
class WidgetWindowFactory : public WindowFactory
{
public:
    std::unique_ptr<ShellWindow> create(WindowKind kind, const WindowEnvironment &environment) override;
};

} // namespace varnel::ui
