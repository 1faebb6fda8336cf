#include "platform/gui/MessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <qcoro/qcorosignal.h>

namespace varnel {
namespace {

QMessageBox::Icon iconFor(ModalAlert::Style style)
{
    switch (style) {
    case ModalAlert::Style::informational:
        return QMessageBox::Information;
    case ModalAlert::Style::warning:
        return QMessageBox::Warning;
    case ModalAlert::Style::critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// Rich text that shows `text` as written: markup characters escaped, blanks and tabs kept (a
// path may hold a run of them) and only line breaks made breaks; long lines still wrap.
QString literalRichText(const QString &text)
{
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + escaped + QStringLiteral("</p>");
}

} // namespace

QCoro::Task<int> MessageBoxAlertPresenter::present(ModalAlert alert)
{
    // A window just closed (an alert answered a moment ago, say) may still count as active.
    QWidget *window = m_owner ? m_owner->window() : QApplication::activeWindow();
    if (window && !window->isVisible())
        window = nullptr;
    auto *box = new QMessageBox(window);
    box->setIcon(iconFor(alert.style));
    box->setWindowTitle(alert.title);
    // Alert texts may carry file names, which must show as written and never be read as markup
    // (the informative label would render it, links included).
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.title);
    box->setInformativeText(literalRichText(alert.text));

    const QStringList labels = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    QList<QPushButton *> buttons;
    for (const QString &label : labels) {
        // ActionRole keeps the buttons in the order given; the box would otherwise sort them by
        // role for the platform's style.
        buttons.append(box->addButton(label, QMessageBox::ActionRole));
    }
    const auto valid = [&buttons](int index) { return index >= 0 && index < buttons.size(); };
    const int cancel = valid(alert.cancelButton) ? alert.cancelButton : int(buttons.size()) - 1;
    box->setDefaultButton(buttons[valid(alert.defaultButton) ? alert.defaultButton : 0]);
    // Escape and closing the box both answer with this button.
    box->setEscapeButton(buttons[cancel]);

    // A window closed under its alert takes the box along without an answer: the box is taken
    // off it first and closed, which answers with the cancel button.
    QMetaObject::Connection rescue;
    if (window) {
        rescue = QObject::connect(window, &QObject::destroyed, box, [box]() {
            box->setParent(nullptr);
            box->reject();
        });
        box->open();
    } else {
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
    auto finished = qCoro(box, &QMessageBox::finished);
    co_await finished;
    QObject::disconnect(rescue);

    const int index = int(buttons.indexOf(static_cast<QPushButton *>(box->clickedButton())));
    box->deleteLater();
    co_return index >= 0 ? index : cancel;
}

} // namespace varnel
