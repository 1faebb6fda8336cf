/*
 * Tests MessageBoxAlertPresenter, whose present() shows a ModalAlert as a QMessageBox and returns,
 * through a QCoro task, the index of the button that ended it. Each case goes through ask(), which
 * polls with a timer until the box is visible, hands it to an action such as a click, a key press
 * or a close, and runs the awaiting coroutine to its end. The cases check that Return and Escape
 * follow the alert's default and cancel indices, that the caller's event loop keeps running while
 * the box waits, which window the box is modal to, what happens when that window goes away, and
 * that the text is shown as written.
 */
#include "platform/gui/MessageBoxAlertPresenter.h"
#include "support/RunCoroutine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using namespace varnel;

namespace {

// Order matters: rows pick buttons by their index in this list, and present() answers with that
// index.
const QStringList kButtons = {QStringLiteral("Open Settings"), QStringLiteral("Later"), QStringLiteral("Cancel")};

ModalAlert alertWith(int defaultButton, int cancelButton)
{
    ModalAlert alert;
    alert.title = QStringLiteral("OpenAI API Key Required");
    // The markup characters must come out literally, as the last test checks for texts like this
    // one.
    alert.text = QStringLiteral("Add your key to caption <b>a&b.jpg</b>.");
    alert.buttons = kButtons;
    alert.defaultButton = defaultButton;
    alert.cancelButton = cancelButton;
    return alert;
}

// The alert's box while it is up; the presenter shows it before its task first waits.
QMessageBox *shownBox()
{
    // Only a visible box counts, so a box that is hidden or already closed is not taken for the
    // alert.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

QAbstractButton *button(QMessageBox &box, const QString &text)
{
    for (QAbstractButton *b : box.buttons()) {
        if (b->text() == text)
            return b;
    }
    // Records a failure instead of aborting, so the loop over rows goes on; callers get null and
    // must check it.
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

void press(QMessageBox &box, Qt::Key key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    // sendEvent delivers the key at once, without the event queue and without needing window
    // focus.
    QApplication::sendEvent(&box, &event);
}

// Shows `alert`, lets `answer` act on its box once it is up, and returns what the presenter
// ended with (nothing when it did not end).
std::optional<int> ask(const ModalAlert &alert, const std::function<void(QMessageBox &)> &answer)
{
    MessageBoxAlertPresenter presenter;
    // Polling every 5 ms is needed because the box appears only after present() runs inside the
    // coroutine; stopping the timer first keeps answer from running twice.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QMessageBox *box = shownBox()) {
            poll.stop();
            answer(*box);
        }
    });
    poll.start(5);
    std::optional<int> chosen;
    // runCoroutine keeps an event loop going until the task ends, which is what lets the polling
    // timer fire while present() waits.
    test::runCoroutine([&]() -> QCoro::Task<> {
        QCoro::Task<int> asking = presenter.present(alert);
        chosen = co_await std::move(asking);
    });
    return chosen;
}

TEST(MessageBoxAlertPresenter, AnswersWithTheButtonThatEndedIt)
{
    struct Row {
        const char *name;
        int defaultButton;
        int cancelButton;
        std::function<void(QMessageBox &)> answer;
        int expected;
    };
    // The helpers build one action per row; click finds the button by its label, so rows do not
    // depend on the box's own button order.
    const auto click = [](const QString &label) {
        return [label](QMessageBox &box) {
            if (QAbstractButton *b = button(box, label))
                b->click();
        };
    };
    const auto key = [](Qt::Key k) { return [k](QMessageBox &box) { press(box, k); }; };
    const auto close = [](QMessageBox &box) { box.close(); };
    // Later rows move default and cancel to 1 and 0, showing that Return, Escape and close follow
    // the alert's indices and not the button positions.
    const std::vector<Row> rows = {
        {"first button clicked", 0, 2, click(kButtons[0]), 0},
        {"middle button clicked", 0, 2, click(kButtons[1]), 1},
        {"last button clicked", 0, 2, click(kButtons[2]), 2},
        {"Return, first button the default", 0, 2, key(Qt::Key_Return), 0},
        {"Enter, first button the default", 0, 2, key(Qt::Key_Enter), 0},
        {"Escape, last button the cancel", 0, 2, key(Qt::Key_Escape), 2},
        {"closed, last button the cancel", 0, 2, close, 2},
        {"Return, middle button the default", 1, 0, key(Qt::Key_Return), 1},
        {"Escape, first button the cancel", 1, 0, key(Qt::Key_Escape), 0},
        {"closed, first button the cancel", 1, 0, close, 0},
        {"a click beats the named buttons", 1, 0, click(kButtons[2]), 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ModalAlert alert = alertWith(row.defaultButton, row.cancelButton);
        EXPECT_EQ(ask(alert,
                      [&](QMessageBox &box) {
                          EXPECT_EQ(box.icon(), QMessageBox::Information);
                          EXPECT_EQ(box.text(), alert.title);
                          // Return and Enter choose the box's own default button, so that default
                          // must match the alert's.
                          EXPECT_EQ(box.defaultButton()->text(), kButtons[row.defaultButton]);
                          row.answer(box);
                      }),
                  std::optional<int>(row.expected));
        // No box may stay visible after an answer, or the next row's poll would find the old one.
        EXPECT_EQ(shownBox(), nullptr);
    }
}

// The caller awaits the answer in its own event loop: no nested loop runs while the box is up,
// and timers of the main thread go on firing until the user answers.
TEST(MessageBoxAlertPresenter, TimersKeepFiringWhileTheAlertWaits)
{
    struct Row {
        const char *name;
        std::function<void(QMessageBox &)> answer;
        int expected;
    };
    const std::vector<Row> rows = {
        {"clicked", [](QMessageBox &box) { button(box, kButtons[1])->click(); }, 1},
        {"Escape", [](QMessageBox &box) { press(box, Qt::Key_Escape); }, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MessageBoxAlertPresenter presenter;
        // A timer that saw a deeper level than this would be running inside a nested loop started
        // by present().
        const int callerLoopLevel = QThread::currentThread()->loopLevel() + 1; // runCoroutine's loop
        int ticks = 0;
        bool presentReturned = false;
        std::optional<int> chosen;
        test::runCoroutine([&]() -> QCoro::Task<> {
            QTimer timer;
            QObject::connect(&timer, &QTimer::timeout, [&] {
                // Only the first five ticks check and act; later ticks, until the loop ends, do
                // nothing.
                if (++ticks > 5)
                    return;
                // Not inside present(), and not in a loop of its own.
                EXPECT_TRUE(presentReturned);
                EXPECT_EQ(QThread::currentThread()->loopLevel(), callerLoopLevel);
                // Answering on the fifth tick means at least five ticks fired before the answer.
                if (QMessageBox *box = shownBox(); box && ticks == 5)
                    row.answer(*box);
            });
            timer.start(5);
            QCoro::Task<int> asking = presenter.present(alertWith(0, 2));
            // Set right after present() returns and before the first co_await, so a tick that
            // still sees it false ran inside present().
            presentReturned = true;
            chosen = co_await std::move(asking);
        });
        EXPECT_GE(ticks, 5);
        EXPECT_EQ(chosen, std::optional<int>(row.expected));
    }
}

TEST(MessageBoxAlertPresenter, IsModalToTheActiveWindowOrToTheApplication)
{
    {
        SCOPED_TRACE("no window");
        // Without an active window, the box has no parent and blocks the whole application.
        ask(alertWith(0, 2), [](QMessageBox &box) {
            EXPECT_EQ(box.parentWidget(), nullptr);
            EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
            box.close();
        });
    }
    {
        SCOPED_TRACE("an active window");
        QWidget window;
        window.show();
        // Made active by hand, since showing a window does not by itself make it the active one.
        QApplication::setActiveWindow(&window);
        ASSERT_EQ(QApplication::activeWindow(), &window);
        QPointer<QMessageBox> shown;
        ask(alertWith(0, 2), [&](QMessageBox &box) {
            shown = &box;
            EXPECT_EQ(box.parentWidget(), &window);
            EXPECT_EQ(box.windowModality(), Qt::WindowModal);
            box.close();
        });
        // Deleted once answered, not left to the window.
        test::processQueuedEvents();
        // Events posted by deleteLater() are delivered here by an explicit request for
        // DeferredDelete.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A null QPointer proves the box was deleted, not merely hidden.
        EXPECT_TRUE(shown.isNull());
    }
}

// A window that goes away under its alert must not leave the caller waiting for ever.
TEST(MessageBoxAlertPresenter, AWindowClosedUnderTheAlertAnswersCancel)
{
    // Left without an owner so it can be deleted while the alert is up, 10 ms after the box
    // appears.
    auto *window = new QWidget;
    window->show();
    QApplication::setActiveWindow(window);
    const std::optional<int> chosen = ask(alertWith(0, 1), [window](QMessageBox &) {
        QTimer::singleShot(10, [window] { delete window; });
    });
    // Index 1 is the cancel button passed to alertWith here, not the last button, so the answer
    // comes from the alert's cancel setting.
    EXPECT_EQ(chosen, std::optional<int>(1));
}

TEST(MessageBoxAlertPresenter, ShowsTheTextLiterally)
{
    // Markup characters, runs of blanks and tabs (a path as it is), and line breaks, which are
    // the only thing that becomes a break.
    const QString texts[] = {
        QStringLiteral("Add your key to caption <b>a&b.jpg</b>."),
        QStringLiteral("Location: /home/me/Shoot  2024/a"),
        QStringLiteral("  leading and trailing  "),
        QStringLiteral("Folder:\t/media/card/DCIM   100\nSecond line\n\nAfter an empty line"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        ModalAlert alert = alertWith(0, 2);
        alert.text = text;
        QString shown;
        ask(alert, [&](QMessageBox &box) {
            // The alert's text goes to the box's informative label, found by its object name.
            auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
            ASSERT_NE(label, nullptr);
            shown = label->text();
            box.close();
        });
        // Rendered as the label renders it: the text reaches the screen as written.
        QTextDocument document;
        // Going through QTextDocument shows what a reader would see: escaped markup must come back
        // as the original characters.
        document.setHtml(shown);
        // Runs of blanks come back as no-break spaces, so those are turned back into plain spaces
        // before comparing.
        EXPECT_EQ(document.toPlainText().replace(QChar::Nbsp, u' ').toStdString(), text.toStdString());
    }
}

} // namespace
