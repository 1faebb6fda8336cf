#pragma once

#include <QObject>

class QPushButton;
class QWidget;

namespace varnel::ui {

// The content of the actions box: the "Actions" title, the buttons of the manual selection and
// of "Caption All", and, for the FTP source, the row that downloads everything from the server.
// It only reports presses; the view guards them and asks for confirmation.
class ActionsSection : public QObject
{
    Q_OBJECT

public:
    ActionsSection(QWidget *box, QObject *parent);

    struct State {
        bool ready = false;
        bool ftpSource = false;
        // The FTP watcher lists or downloads.
        bool ftpBusy = false;
    };
    void refresh(State state);

    QPushButton &selectImagesButton() const { return *m_selectImages; }
    QPushButton &captionAllButton() const { return *m_captionAll; }
    QPushButton &downloadAllButton() const { return *m_downloadAll; }

Q_SIGNALS:
    void selectImagesPressed();
    void captionAllPressed();
    void downloadAllPressed();

private:
    QPushButton *m_selectImages = nullptr;
    QPushButton *m_captionAll = nullptr;
    QWidget *m_ftpRow = nullptr;
    QPushButton *m_downloadAll = nullptr;
};

} // namespace varnel::ui
