/*
 * Builds Qt's own non-modal file dialog from a FilePanelRequest and opens it without a nested
 * loop. The coroutine is then suspended until the dialog's finished signal, and the chosen URLs
 * come back only when the dialog was accepted. Also finds the Desktop folder as a place to start.
 */
#include "ui/shared/FilePanel.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <qcoro/qcorosignal.h>

namespace varnel::ui {

QCoro::Task<QList<QUrl>> DialogFilePanel::choose(FilePanelRequest request)
{
    QPointer<QFileDialog> dialog = new QFileDialog();
    dialog->setObjectName(QStringLiteral("filePanel"));
    // The dialog is deleted by deleteLater() after its result is read, not when it closes, so
    // selectedUrls() can still be asked after finished.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // The desktop's dialog cannot be found or answered by tests, and some of them run their own
    // loop; Qt's dialog is the same everywhere.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setWindowModality(Qt::NonModal);
    if (!request.title.isEmpty())
        dialog->setWindowTitle(request.title);
    if (!request.acceptLabel.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    if (request.choose == FilePanelRequest::Choose::folders) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    // ReadOnly keeps the dialog from making new folders, so it is on whenever canCreateFolders is
    // false.
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    if (!request.suffixes.isEmpty()) {
        QStringList patterns;
        // Suffixes {"cr3", "jpg"} give the filter "*.cr3 *.jpg".
        for (const QString &suffix : request.suffixes)
            patterns.append(QStringLiteral("*.") + suffix);
        // Qt's dialog matches these in any letter case: "*.cr3" lists IMG_1.CR3.
        dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    if (!request.startFolder.isEmpty() && QDir(request.startFolder).exists())
        dialog->setDirectory(request.startFolder);

    dialog->open();
    auto finished = qCoro(dialog.data(), &QFileDialog::finished);
    const int result = co_await finished;
    QList<QUrl> chosen;
    // The QPointer is null when something deleted the dialog while the coroutine waited; nothing
    // is then read from it and the answer is empty.
    if (!dialog)
        co_return chosen;
    if (result == QDialog::Accepted)
        chosen = dialog->selectedUrls();
    dialog->deleteLater();
    co_return chosen;
}

QString desktopFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return !desktop.isEmpty() && QDir(desktop).exists() ? desktop : QString();
}

} // namespace varnel::ui
