#pragma once

#include "app/ManualRun.h"

#include <QFileInfo>
#include <QObject>
#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace varnel::test {

// The road of a selection, scripted: while `hold` is set a request waits for release(); then it
// throws when `throws` is set, else it captions everything it was given. Every request is kept.
class HeldSelectionEngine : public QObject, public SelectionEngine
{
    Q_OBJECT

public:
    QCoro::Task<QList<SelectionOutcome>> analyzeSelection(QStringList imagePaths, int, std::optional<QString>) override
    {
        requests.append(imagePaths);
        if (hold) {
            auto released = qCoro(this, &HeldSelectionEngine::released);
            co_await released;
        }
        if (throws)
            throw std::runtime_error("the engine broke down");
        QList<SelectionOutcome> outcomes;
        for (const QString &path : imagePaths)
            outcomes.append({QFileInfo(path).fileName(), true, std::nullopt});
        co_return outcomes;
    }
    void release() { Q_EMIT released(); }

    bool hold = false;
    bool throws = false;
    QList<QStringList> requests;

Q_SIGNALS:
    void released();
};

} // namespace varnel::test
