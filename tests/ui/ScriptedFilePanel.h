#pragma once

#include "ui/shared/FilePanel.h"

#include <QList>
#include <QUrl>

#include <deque>

namespace varnel::test {

// A file panel that answers from a script: each request takes the next answer (an empty list
// is a cancel), and every request is kept for the test to read.
class ScriptedFilePanel : public ui::FilePanel
{
public:
    QCoro::Task<QList<QUrl>> choose(ui::FilePanelRequest request) override
    {
        requests.append(request);
        QList<QUrl> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }

    std::deque<QList<QUrl>> answers;
    QList<ui::FilePanelRequest> requests;
};

} // namespace varnel::test
