/*
 * Exercises MessageBoxAlertPresenter by showing a real modal box for one ModalAlert and answering
 * it from a polling timer that runs inside the box's own event loop. Because runModal blocks until
 * the box closes, whenTheBoxShows must be armed before each runModal call, and button looks a
 * button up by its label. The tests check the returned index for each clicked button, what Return
 * and Escape answer, and that the body text is shown literally.
 */
#include "platform/gui/MessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace varnel;

namespace {

// Waits (inside the box's own event loop) until the box is up, then lets `act` end it.
void whenTheBoxShows(std::function<void(QMessageBox &)> act)
{
    // The timer has no parent and frees itself through deleteLater on the tick that finds the box,
    // so each armed timer acts once.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)]() {
        // On early ticks there may be no modal widget, or it is not yet visible, so the timer
        // keeps polling every 10 ms.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act(*box);
    });
    poll->start(10);
}

QAbstractButton *button(QMessageBox &box, const QString &text)
{
    for (QAbstractButton *b : box.buttons()) {
        if (b->text() == text)
            return b;
    }
    // A missing label records a failure and returns null.
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// The body holds markup characters (<b> and &) so the literal-text test can tell escaping from
// rendering; three buttons cover the first, middle and last index.
const ModalAlert kAlert{ModalAlert::Style::informational, QStringLiteral("OpenAI API Key Required"),
                        QStringLiteral("Add your key to caption <b>a&b.jpg</b>."),
                        {QStringLiteral("Open Settings"), QStringLiteral("Later"), QStringLiteral("Cancel")}};

TEST(MessageBoxAlertPresenter, ReturnsTheIndexOfTheClickedButton)
{
    MessageBoxAlertPresenter presenter;
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const QString label = kAlert.buttons[index];
        whenTheBoxShows([&](QMessageBox &box) {
            EXPECT_EQ(box.icon(), QMessageBox::Information);
            EXPECT_EQ(box.text(), kAlert.title);
            EXPECT_EQ(box.defaultButton()->text(), QStringLiteral("Open Settings"));
            if (QAbstractButton *b = button(box, label))
                b->click();
        });
        // The expected index is the label's position in kAlert.buttons, e.g. clicking "Later"
        // returns 1.
        EXPECT_EQ(presenter.runModal(kAlert), index);
    }
}

TEST(MessageBoxAlertPresenter, ReturnAnswersTheFirstButtonAndEscapeTheLast)
{
    MessageBoxAlertPresenter presenter;
    // Return answers index 0, the default "Open Settings"; Escape answers the last, 2, "Cancel".
    const QList<std::pair<int, int>> keys = {{Qt::Key_Return, 0}, {Qt::Key_Escape, 2}};
    for (const auto &[key, expected] : keys) {
        SCOPED_TRACE(key);
        whenTheBoxShows([key = key](QMessageBox &box) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(&box, &press);
        });
        EXPECT_EQ(presenter.runModal(kAlert), expected);
    }
}

TEST(MessageBoxAlertPresenter, ShowsTheTextLiterally)
{
    MessageBoxAlertPresenter presenter;
    QString shown;
    whenTheBoxShows([&](QMessageBox &box) {
        for (QLabel *label : box.findChildren<QLabel *>()) {
            if (label->text().contains(QStringLiteral("Add your key")))
                shown = label->text();
        }
        button(box, QStringLiteral("Cancel"))->click();
    });
    presenter.runModal(kAlert);
    // Rendered as text: the markup characters reach the screen as written.
    QTextDocument document;
    // Reading the captured label text as HTML yields kAlert.text only if the markup was escaped
    // rather than interpreted.
    document.setHtml(shown);
    EXPECT_EQ(document.toPlainText(), kAlert.text);
}

} // namespace

int main(int argc, char **argv)
{
    // With neither an X11 nor a Wayland display, the offscreen platform lets the boxes still be
    // created and driven.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
