#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace varnel::test {

// A network access manager that keeps the exact bytes of every request body it sends, for
// checks a server-side parser would hide (a multipart body byte by byte, for instance).
class RecordingNetworkAccessManager : public QNetworkAccessManager
{
public:
    struct Sent {
        QNetworkRequest request;
        QByteArray body;
    };

    QList<Sent> sent;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        if (!outgoingData)
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        const QByteArray body = outgoingData->readAll();
        sent.append({request, body});
        auto *copy = new QBuffer;
        copy->setData(body);
        copy->open(QIODevice::ReadOnly);
        QNetworkReply *reply = QNetworkAccessManager::createRequest(operation, request, copy);
        copy->setParent(reply);
        return reply;
    }
};

} // namespace varnel::test
