/*
 * Builds the main window around MenuContentView and keeps the window's frame as text in
 * UserDefaults under frameKey. The constructor sizes the window so the central widget gets
 * kContentSize and centres it, and a frame stored earlier then replaces that. Each move or resize
 * after the first show restarts a 500 ms single-shot timer, and its timeout writes the frame.
 * Hiding writes the frame at once, and destruction writes it if the timer is still pending.
 * m_shown keeps the frames the window passes through before it is first shown out of the store.
 */
#include "ui/menu/MainWindow.h"

#include "platform/AppIdentity.h"
#include "platform/UserDefaults.h"
#include "ui/windows/WindowPlacement.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace varnel::ui {
namespace {

constexpr QSize kContentSize(480, 600);

} // namespace

MainWindow::MainWindow(const QList<QAction *> &commands, UserDefaults &defaults, MenuContentView::Services content,
                       QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                              | Qt::WindowMinimizeButtonHint)
    , m_defaults(defaults)
{
    setWindowTitle(kApplicationName);
    QMenu *applicationMenu = menuBar()->addMenu(kApplicationName);
    applicationMenu->addActions(commands);
    addActions(commands);
    addCloseShortcuts(*this, false);

    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("MainToolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->setMovable(false);
    addToolBar(toolbar);

    setCentralWidget(new MenuContentView(content, this));

    // 480 × 600 is the content's size: the menu bar and the toolbar come on top of it.
    resize(kContentSize);
    // Once the layout is active, the central widget has its real size, and the window grows by the
    // room the bars take. For example, with the window at 480×600 and the central widget at
    // 480×540, the window becomes 480×660.
    if (layout() && layout()->activate())
        resize(size() + kContentSize - centralWidget()->size());
    centreOnScreen(*this);
    // A stored text that frameFromText cannot read leaves the centred frame in place.
    if (const std::optional<QString> kept = m_defaults.string(frameKey)) {
        if (const std::optional<QRect> frame = frameFromText(*kept))
            setGeometry(*frame);
    }

    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(500);
    connect(&m_saveTimer, &QTimer::timeout, this, &MainWindow::saveFrame);
}

MainWindow::~MainWindow()
{
    // A running timer means a move or resize that has not been written yet, so it is written
    // before the window goes.
    if (m_saveTimer.isActive())
        saveFrame();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_shown = true;
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // The frame is written as the window hides, without waiting for the timer.
    saveFrame();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // start() restarts a running timer, so a drag is written only after 500 ms without a further
    // move.
    if (m_shown)
        m_saveTimer.start();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_shown)
        m_saveTimer.start();
}

void MainWindow::saveFrame()
{
    // Stopping the timer here keeps a pending timeout from writing again after a direct call.
    m_saveTimer.stop();
    if (!m_shown)
        return;
    const QString text = frameText(geometry());
    // The store is written only when the text differs from what it already holds.
    if (m_defaults.string(frameKey) != text)
        m_defaults.setString(frameKey, text);
}

} // namespace varnel::ui
