#pragma once

#include <QObject>

class QLabel;
class QWidget;

namespace varnel {
class SettingsStore;
class StatusStore;
} // namespace varnel

namespace varnel::ui {

class Flag;
class OptionRow;
class Switch;

// The "Image Processing" rows: the header with auto mode's state and countdown, the auto-mode
// switch and the overwrite switch with its popover. It fills the three rows the view placed.
// The auto-mode switch writes nothing itself: a click is handed to the view (`autoModeClicked`),
// whose validated setter decides, and refresh() shows whatever the store then holds.
class ImageProcessingSection : public QObject
{
    Q_OBJECT

public:
    struct Rows {
        QWidget *header;
        QWidget *autoProcessing;
        QWidget *overwrite;
    };

    ImageProcessingSection(SettingsStore &settings, StatusStore &status, Rows rows, Flag &showOverwriteInfo,
                           QObject *parent);

    Switch &autoModeSwitch() const { return *m_autoSwitch; }
    void refresh();

Q_SIGNALS:
    // The user asked for auto mode on (true) or off.
    void autoModeClicked(bool requested);

private:
    SettingsStore &m_settings;
    StatusStore &m_status;
    QWidget *m_statusBox = nullptr;
    QLabel *m_statusText = nullptr;
    Switch *m_autoSwitch = nullptr;
    QLabel *m_autoLabel = nullptr;
    OptionRow *m_overwriteRow = nullptr;
};

} // namespace varnel::ui
