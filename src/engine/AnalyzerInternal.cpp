#include "engine/AnalyzerInternal.h"

#include "services/OpenAIError.h"

#include <QFile>

namespace varnel::engine {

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
