// The OpenAI client's reply decoding on a fuzzed body: the chat reply, the transcription reply
// and the batch array, and, for a chat reply that decodes, the batch array inside its message
// text found as the batch request looks for it. Decoding failures are answers; anything else is
// a finding.
#include "services/OpenAIClient.h"

#include "platform/Text.h"

#include <cstddef>
#include <cstdint>

namespace {

using varnel::OpenAIClient;

void decodeBatchItems(const QString &text)
{
    try {
        OpenAIClient::decodeBatchItems(text.toUtf8());
    } catch (const OpenAIClient::DecodingFailure &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const OpenAIClient::ChatResponse response = OpenAIClient::decodeChatResponse(body);
        for (const auto &choice : response.choices) {
            const QString text = OpenAIClient::messageText(choice.message).trimmed();
            // A batch reply's array may come wrapped in prose or a code fence: the client tries
            // the part from the first "[" to the last "]", then the whole text.
            const qsizetype open = text.indexOf(QLatin1Char('['));
            const qsizetype close = text.lastIndexOf(QLatin1Char(']'));
            if (open >= 0 && close > open)
                decodeBatchItems(text.mid(open, close - open + 1));
            decodeBatchItems(text);
        }
    } catch (const OpenAIClient::DecodingFailure &) {
    }
    try {
        OpenAIClient::decodeTranscriptionResponse(body);
    } catch (const OpenAIClient::DecodingFailure &) {
    }
    try {
        OpenAIClient::decodeBatchItems(body);
    } catch (const OpenAIClient::DecodingFailure &) {
    }
    // An error body is logged with anything that looks like a key masked.
    varnel::redactAPIKeys(varnel::strictUtf8(body).value_or(QString()));
    return 0;
}
