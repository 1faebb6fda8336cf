#include "engine/AnalyzerInternal.h"

#include "engine/Analyzer.h"
#include "services/OpenAIError.h"

#include <QFile>
#include <QStringDecoder>

namespace varnel::engine {

void log(const QString &line)
{
    printLine(line);
    Analyzer::appendToLog(line);
}

std::optional<QByteArray> readWholeFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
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

} // namespace varnel::engine
