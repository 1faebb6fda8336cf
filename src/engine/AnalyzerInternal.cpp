#include "engine/AnalyzerInternal.h"

#include "engine/Analyzer.h"
#include "metadata/RAWPreviewExtractor.h"
#include "metadata/XMPError.h"
#include "platform/TransportError.h"
#include "services/OpenAIError.h"
#include "services/PromptError.h"

namespace varnel::engine {
namespace {

QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString caseText(XMPError error)
{
    switch (error) {
    case XMPError::fileMissing:
        return QStringLiteral("fileMissing");
    case XMPError::parseFailed:
        return QStringLiteral("parseFailed");
    case XMPError::noPacket:
        return QStringLiteral("noPacket");
    case XMPError::writeFailed:
        return QStringLiteral("writeFailed");
    }
    return {};
}

QString caseText(const OpenAIException &error)
{
    switch (error.error()) {
    case OpenAIError::http:
        return QStringLiteral("http(status: %1, body: %2)").arg(QString::number(error.status()), quoted(error.detail()));
    case OpenAIError::decoding:
        return QStringLiteral("decoding(message: %1)").arg(quoted(error.detail()));
    case OpenAIError::missingAPIKey:
        return QStringLiteral("missingAPIKey");
    case OpenAIError::invalidResponse:
        return QStringLiteral("invalidResponse");
    case OpenAIError::noChoices:
        return QStringLiteral("noChoices");
    case OpenAIError::encoding:
        return QStringLiteral("encoding");
    }
    return {};
}

} // namespace

QString errorText(const std::exception_ptr &error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        text = e.logText();
    } catch (const OpenAIException &e) {
        text = caseText(e);
    } catch (const PromptException &e) {
        text = e.debugText();
    } catch (const XMPException &e) {
        text = caseText(e.code());
    } catch (const ExtractException &e) {
        text = caseName(e.code());
    } catch (const MetadataError &e) {
        text = e.description();
    } catch (const TransportError &e) {
        text = e.description();
    } catch (const FileReadError &e) {
        text = e.description();
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    // Error bodies come from outside; a key echoed in one must not reach a log.
    return escapedControlCharacters(redactAPIKeys(text));
}

bool isNoCaption(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OpenAIException &e) {
        return e.error() == OpenAIError::noChoices;
    } catch (...) {
        return false;
    }
}

bool isMissingAPIKey(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.is(AnalyzerError::noAPIKey);
    } catch (...) {
        return false;
    }
}

} // namespace varnel::engine
