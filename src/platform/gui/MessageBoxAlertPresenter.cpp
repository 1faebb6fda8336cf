#include "platform/gui/MessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>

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

} // namespace

int MessageBoxAlertPresenter::runModal(const ModalAlert &alert)
{
    QMessageBox box;
    box.setIcon(iconFor(alert.style));
    box.setWindowTitle(alert.title);
    // Alert texts may carry file names, which must show as written and never be read as markup
    // (the informative label would render it, links included).
    box.setTextFormat(Qt::PlainText);
    box.setText(alert.title);
    box.setInformativeText(Qt::convertFromPlainText(alert.text, Qt::WhiteSpaceNormal));

    const QStringList labels = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    QList<QPushButton *> buttons;
    for (const QString &label : labels) {
        // ActionRole keeps the buttons in the order given; the box would otherwise sort them by
        // role for the platform's style.
        buttons.append(box.addButton(label, QMessageBox::ActionRole));
    }
    box.setDefaultButton(buttons.first());
    box.setEscapeButton(buttons.last());

    box.exec();
    const int index = int(buttons.indexOf(static_cast<QPushButton *>(box.clickedButton())));
    return index >= 0 ? index : int(buttons.size()) - 1;
}

} // namespace varnel
