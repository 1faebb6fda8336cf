#pragma once

#include <QCoreApplication>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;
class QWidget;

namespace varnel {
class SettingsStore;
}

namespace varnel::ui {

class ElidedLabel;
class FilePanel;
class Flag;
class SegmentedControl;

// Where images come from: the source (watch folder or FTP server, with the server's state),
// the folder of that source and the Code Replacements file. The two widgets go into the
// column as its second and third children.
class SourceSection : public QObject
{
    Q_OBJECT

public:
    SourceSection(SettingsStore &settings, FilePanel &panel, Flag &showDestinationFolderInfo, QWidget *parent);

    QWidget *sourceBlock() const { return m_sourceBlock; }
    QWidget *codeReplacementsRow() const { return m_codeReplacementsRow; }

    void refresh();

private:
    enum class Folder { ingest, destination };

    QCoro::Task<> chooseFolder(Folder target);
    QCoro::Task<> chooseCodeReplacementsFile();

    SettingsStore &m_settings;
    FilePanel &m_panel;
    QWidget *m_sourceBlock;
    QWidget *m_codeReplacementsRow;
    SegmentedControl *m_sourcePicker = nullptr;
    ElidedLabel *m_ftpHost = nullptr;
    QWidget *m_ftpWarning = nullptr;
    QWidget *m_watchFolderRow = nullptr;
    QWidget *m_destinationFolderRow = nullptr;
    ElidedLabel *m_ingestFolderLabel = nullptr;
    ElidedLabel *m_destinationFolderLabel = nullptr;
    ElidedLabel *m_codeReplacementsLabel = nullptr;
};

} // namespace varnel::ui
