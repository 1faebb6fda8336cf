#pragma once

#include "stores/SettingsEnums.h"
#include "stores/XMPContext.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace varnel {

class PromptService;
class SettingsStore;

// What the language model is told about an image: the user prompt of a single-image request
// (the image's context, the roster and the templates of the prompt-template service) and the
// instruction text and per-image context blocks of a batch request (from the fixed rule texts).
// The settings are read at each call. The context and roster blocks record to the diagnostic
// log. Main thread only; the settings store and the template service must outlive it.
class PromptBuilder
{
public:
    PromptBuilder(SettingsStore &settings, PromptService &prompts);

    // The user prompt of a single-image caption request. Fails with a PromptError when the
    // templates cannot be had.
    QCoro::Task<QString> buildPrompt(CaptionStyle style, QString existingCaption, XMPContext context,
                                     std::optional<QString> codeReplacements, std::optional<QString> rights,
                                     std::optional<QString> audioNote, Sport sport);
    // The "Context:" block of the prompt (settings read now).
    QString contextBlock(CaptionStyle style, const XMPContext &context, const std::optional<QString> &rights,
                         const std::optional<QString> &audioNote, Sport sport) const;
    // The date written out for the caption style; none for `simple` or an unreadable date.
    static std::optional<QString> dateText(CaptionStyle style, const QString &dateISO8601);

    // The roster block of the single-image prompt and of the batch prompt.
    QString codeReplacementsSection(const std::optional<QString> &roster) const;
    QString batchCodeReplacementsSection(const std::optional<QString> &roster) const;
    struct CodeReplacementKeys {
        QSet<QString> keys;
        int count = 0;
        QStringList samples; // the first six distinct keys in file order
    };
    static void collectCodeReplacementKeys(const QStringList &lines, CodeReplacementKeys &into);
    // The roster's non-empty lines, split at every kind of line break.
    static QStringList rosterLines(const QString &roster);

    // The instruction text that opens a batch request, and each image's context block in it.
    QString batchSystemPrompt(CaptionStyle style, const std::optional<QString> &codeReplacements,
                              const std::optional<QString> &audioNote, Sport sport) const;
    QString batchImageContext(const XMPContext &context, const QString &existingCaption,
                              const std::optional<QString> &rights, const std::optional<QString> &audioNote,
                              CaptionStyle style, Sport sport) const;
    static QString sportSpecificContext(Sport sport);
    QString audioNoteInstruction(const std::optional<QString> &audioNote) const;

private:
    QString codeReplacementsSection(const std::optional<QString> &roster, bool batchVariant) const;
    QString contextBlock(CaptionStyle style, const XMPContext &context, const std::optional<QString> &rights,
                         const std::optional<QString> &audioNote, Sport sport, bool logEvent) const;

    SettingsStore &m_settings;
    PromptService &m_prompts;
};

} // namespace varnel
