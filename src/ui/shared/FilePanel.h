#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

namespace varnel::ui {

// What an open panel asks for.
struct FilePanelRequest {
    enum class Choose { folders, files };
    Choose choose = Choose::files;
    bool multiple = false;
    bool canCreateFolders = false;
    // File suffixes without the dot ("cr3", "jpg"), matched in any letter case; empty: any file.
    QStringList suffixes;
    // The accept button's text ("Choose"); the panel's own when empty.
    QString acceptLabel;
    // The folder shown first; the panel's own choice when empty or missing.
    QString startFolder;
    QString title;
};

// Lets the user pick files or folders. The caller awaits the answer while the event loop goes
// on (no nested loop); a cancelled panel answers with no URL.
class FilePanel
{
public:
    virtual ~FilePanel() = default;
    virtual QCoro::Task<QList<QUrl>> choose(FilePanelRequest request) = 0;
};

// Qt's own file dialog (not the desktop's), window-modal to nothing: the rest of the
// application stays usable while it is open. The dialog is named "filePanel" so that tests can
// find and answer it.
class DialogFilePanel : public FilePanel
{
public:
    QCoro::Task<QList<QUrl>> choose(FilePanelRequest request) override;
};

// The user's Desktop folder when it exists, else empty.
QString desktopFolder();

} // namespace varnel::ui
