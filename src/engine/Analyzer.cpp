/*
 * Defines the "Analyzer" error domain with its two codes, the alert that asks for the missing API
 * key, and the helpers that the engine's roads share. One text, `apiKeyRequiredText`, serves both
 * the domain's user text for `noAPIKey` and the alert, so the two always read alike.
 * `requestCaption` wraps the model request and turns the model's refusal to caption into an empty
 * result only under the "omit caption" fallback. `withCredit` and `recordTokenUsage` apply the
 * settings and the usage tracker to a finished reply.
 */
#include "engine/Analyzer.h"

#include "engine/AnalyzerInternal.h"
#include "engine/CaptionText.h"
#include "platform/ModalAlert.h"
#include "stores/SettingsStore.h"
#include "stores/UsageTracker.h"

namespace varnel {
namespace {

using namespace engine;

const QString apiKeyRequiredText
    = QStringLiteral("Please enter your OpenAI API key in Settings to continue captioning images.");

class AnalyzerErrorDomain : public ErrorDomain
{
public:
    AnalyzerErrorDomain()
        : ErrorDomain(QLatin1StringView("Analyzer"))
    {
    }
    QString codeName(int code) const override
    {
        switch (AnalyzerError(code)) {
        case AnalyzerError::noAPIKey:
            return QStringLiteral("noAPIKey");
        case AnalyzerError::failedToProcess:
            return QStringLiteral("failedToProcess");
        }
        // A code outside the enum is named by its number, so "-7" for an unknown code.
        return QString::number(code);
    }
    QString userText(const Error &error) const override
    {
        switch (AnalyzerError(error.code())) {
        case AnalyzerError::noAPIKey:
            return apiKeyRequiredText;
        case AnalyzerError::failedToProcess:
            return QStringLiteral("Failed to process image");
        }
        // Codes outside the enum have no user text.
        return {};
    }
    // As the engine's lines have always shown its own errors.
    QString logText(const Error &error) const override
    {
        QString text = userText(error);
        // Backslashes are doubled before quotes are escaped, so the backslash added before a quote
        // is not doubled again: a"b becomes a\"b.
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        // For example: Error Domain=Analyzer Code=-2 "Please enter your OpenAI API key…".
        return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(name(), QString::number(error.code()), text);
    }
};

} // namespace

ModalAlert apiKeyRequiredAlert()
{
    return ModalAlert::choice(ModalAlert::Style::informational, QStringLiteral("OpenAI API Key Required"),
                              apiKeyRequiredText, {QStringLiteral("Open Settings"), QStringLiteral("Cancel")}, 0, 1);
}

const ErrorDomain &errorDomain(AnalyzerError)
{
    // Built on the first call and the same object on every later one; the parameter only selects
    // this overload by its type.
    static const AnalyzerErrorDomain domain;
    return domain;
}

Analyzer::Analyzer(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_status(*m_services.status)
    , m_promptBuilder(*m_services.settings, *m_services.prompts)
{
}

Analyzer::~Analyzer()
{
    // Removes this instance from the `SharedInstance<Analyzer>` registry as the engine is
    // destroyed.
    SharedInstance<Analyzer>::release(this);
}

QString Analyzer::withCredit(const QString &caption, const std::optional<QString> &rights) const
{
    if (!settings().appendCreditToCaption())
        return caption;
    // Rights that are present but empty count as absent, so the default fallback from the settings
    // is credited instead.
    return captiontext::appendCredit(caption, (rights && !rights->isEmpty()) ? *rights
                                                                           : settings().defaultRightsFallback());
}

QCoro::Task<std::optional<OpenAIClient::CaptionResult>> Analyzer::requestCaption(QByteArray jpeg, QString prompt,
                                                                                 QString fileName)
{
    QCoro::Task<OpenAIClient::CaptionResult> asking
        = m_services.openAI.generateCaption(jpeg, prompt, captionModel, singleMaxTokens, captionTemperature);
    std::exception_ptr failure;
    OpenAIClient::CaptionResult reply;
    try {
        reply = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    // Anything thrown by the request is held until after the handler ends, and the decision below
    // is made outside the `catch`.
    if (!failure)
        co_return reply;
    // With "omit caption" the model was told to answer nothing when it cannot identify the
    // subject: that answer is the outcome, not a failure to retry and pay for again.
    if (isNoCaption(failure) && settings().fallbackBehavior() == FallbackBehavior::omitCaption) {
        logOmittedCaption(fileName);
        co_return std::nullopt;
    }
    // Rethrowing the stored exception keeps its original type for the caller's error text.
    std::rethrow_exception(failure);
}

void Analyzer::logOmittedCaption(const QString &fileName)
{
    log(QStringLiteral("[Analyzer] Model omitted the caption for ") + escapedControlCharacters(fileName)
        + QStringLiteral(" (fallback: omit caption); leaving metadata as-is."));
}

void Analyzer::recordTokenUsage(const OpenAIClient::ChatResponse::Usage &usage)
{
    // Hands the prompt and completion token counts of one reply to the usage tracker.
    m_services.usage->recordUsage(usage.prompt_tokens, usage.completion_tokens);
}

} // namespace varnel
