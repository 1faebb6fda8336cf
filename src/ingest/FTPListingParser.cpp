#include "ingest/FTPClient.h"

#include "ingest/FTPClientLog.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QByteArrayView>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

// The reading of a directory listing into its entries (FTPClient::parseDirectoryListing).
namespace varnel {
namespace {

using detail::escapedForLog;
using detail::kLoggedListingLines;
using detail::log;
using detail::logToBoth;

QString escapedBytes(const QByteArray &bytes)
{
    QString out;
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x20 || b >= 0x7f)
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(byte);
    }
    return out;
}

// How much of a listing's raw text the log shows.
constexpr qsizetype kLoggedListingBytes = 16 * 1024;

bool isWholeNumber(const QString &token, qint64 *value)
{
    qsizetype i = 0;
    if (token.startsWith(QLatin1Char('+')) || token.startsWith(QLatin1Char('-')))
        i = 1;
    if (i >= token.size())
        return false;
    for (qsizetype j = i; j < token.size(); ++j) {
        if (token[j] < QLatin1Char('0') || token[j] > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const qint64 number = token.toLongLong(&ok, 10);
    if (ok)
        *value = number;
    return ok;
}

// Calls `visit` with each line of `listing` that is not empty. Lines end at LF, VT, FF or CR.
template <typename Visit>
void forEachRawLine(const QByteArray &listing, Visit visit)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= listing.size(); ++i) {
        if (i < listing.size() && (listing[i] < 0x0a || listing[i] > 0x0d))
            continue;
        const QByteArrayView raw(listing.constData() + start, i - start);
        start = i + 1;
        if (!raw.isEmpty())
            visit(raw);
    }
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

struct Token {
    qsizetype start;
    qsizetype end;
};

} // namespace

QList<FTPFileInfo> FTPClient::parseDirectoryListing(const QByteArray &listing, const QString &password,
                                                    const std::optional<QByteArray> &previous)
{
    const auto mask = [&password](QString text) {
        if (!password.isEmpty()) {
            text.replace(password, QStringLiteral("***"));
            text.replace(QString::fromLatin1(QUrl::toPercentEncoding(password)), QStringLiteral("***"));
        }
        return text;
    };
    // A poll of a folder where nothing changed lists the same lines as the poll before: they are
    // not quoted again. The lines of the last listing are looked up only when it differs.
    const bool wantsEveryLine = !previous || unchangedFileLinesWanted();
    const bool wholeListingUnchanged = !wantsEveryLine && *previous == listing;
    QSet<QByteArrayView> previousLines;
    if (!wantsEveryLine && !wholeListingUnchanged)
        forEachRawLine(*previous, [&](QByteArrayView raw) { previousLines.insert(raw); });
    qsizetype unchangedLines = 0;
    qsizetype allLines = 0;

    // A listing may hold hundreds of thousands of lines: the log gets its start (or, after a
    // listing it differs from, the start of the lines that are new) and, for each kind of line,
    // the first ones and a count of the rest.
    if (!wholeListingUnchanged) {
        const qsizetype lineCount = listing.count('\n') + (listing.endsWith('\n') ? 0 : 1);
        QByteArray shown;
        if (previousLines.isEmpty()) {
            qsizetype excerptEnd = 0;
            for (int lines = 0; lines < kLoggedListingLines && excerptEnd < listing.size(); ++lines) {
                const qsizetype next = listing.indexOf('\n', excerptEnd);
                excerptEnd = next < 0 ? listing.size() : next + 1;
            }
            shown = listing.left(std::min(excerptEnd, kLoggedListingBytes));
        } else {
            int lines = 0;
            forEachRawLine(listing, [&](QByteArrayView raw) {
                if (lines < kLoggedListingLines && shown.size() < kLoggedListingBytes && !previousLines.contains(raw)) {
                    ++lines;
                    shown += raw.toByteArray() + '\n';
                }
            });
            shown.truncate(kLoggedListingBytes);
        }
        QString excerpt = mask(escapedForLog(QString::fromUtf8(shown)));
        if (shown.size() < listing.size())
            excerpt += QStringLiteral("\n… (%1 bytes, about %2 lines, in all)").arg(listing.size()).arg(lineCount);
        logToBoth(QStringLiteral("Raw directory listing:\n") + excerpt);
    }

    const auto write = [](const QString &message) { log(message); };
    BoundedLogLines parsing(write, QStringLiteral("lines parsed"), kLoggedListingLines);
    BoundedLogLines found(write, QStringLiteral("files found"), kLoggedListingLines);
    BoundedLogLines foundLoosely(write, QStringLiteral("files found in the looser form"), kLoggedListingLines);
    BoundedLogLines unparsable(write, QStringLiteral("lines that could not be parsed"), kLoggedListingLines);
    BoundedLogLines refused(write, QStringLiteral("refused names"), kLoggedListingLines);
    BoundedLogLines undecodable(write, QStringLiteral("lines that are not valid UTF-8"), kLoggedListingLines);
    // The lines that quote a line of the listing: none for a line as it was last time, which
    // takes no room from the new ones.
    bool quiet = false;
    const auto note = [&quiet](BoundedLogLines &kind, const auto &text) {
        if (quiet)
            return;
        if (kind.hasRoom())
            kind.add(text());
        else
            kind.skip();
    };

    QList<FTPFileInfo> entries;
    const auto parseLine = [&](const QString &rawLine) {
        // Leading blanks go; trailing ones belong to the name, which is taken as written.
        qsizetype begin = 0;
        while (begin < rawLine.size() && rawLine[begin].isSpace())
            ++begin;
        const QString line = rawLine.mid(begin);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return;
        note(parsing, [&] { return QStringLiteral("Parsing line: ") + mask(escapedForLog(trimmed)); });
        const auto couldNotParse = [&] {
            note(unparsable, [&] { return QStringLiteral("Could not parse line: ") + mask(escapedForLog(trimmed)); });
        };

        QList<Token> tokens;
        for (qsizetype i = 0; i < line.size();) {
            if (isSeparator(line[i])) {
                ++i;
                continue;
            }
            const qsizetype tokenStart = i;
            while (i < line.size() && !isSeparator(line[i]))
                ++i;
            tokens.append({tokenStart, i});
        }
        const auto token = [&line, &tokens](qsizetype index) {
            return line.mid(tokens[index].start, tokens[index].end - tokens[index].start);
        };
        const auto nameFrom = [&line, &tokens](qsizetype index) { return line.mid(tokens[index].start); };
        const auto refuse = [&](const QString &name) {
            note(refused,
                 [&] { return QStringLiteral("Refusing file name from the server: ") + mask(escapedForLog(name)); });
        };
        const auto add = [&](BoundedLogLines &kind, const QString &heading, FTPFileInfo entry) {
            note(kind, [&] {
                return heading.arg(mask(entry.name), QString::number(entry.size), boolText(entry.isDirectory));
            });
            entries.append(std::move(entry));
        };

        qint64 size = 0;
        if (tokens.size() >= 9 && isWholeNumber(token(4), &size)) {
            const QString name = nameFrom(8);
            if (name == QLatin1String(".") || name == QLatin1String("..")) {
                couldNotParse();
                return;
            }
            if (!isSafeFileName(name)) {
                refuse(name);
                return;
            }
            // The month, the day and the time or year.
            add(found, QStringLiteral("Found file: %1, size: %2, isDirectory: %3"),
                {name, size, token(0).startsWith(QLatin1Char('d')),
                 line.mid(tokens[5].start, tokens[7].end - tokens[5].start)});
            return;
        }
        if (tokens.size() >= 4) {
            qsizetype sizeIndex = -1;
            for (qsizetype i = 0; i < tokens.size(); ++i) {
                if (isWholeNumber(token(i), &size)) {
                    sizeIndex = i;
                    break;
                }
            }
            if (sizeIndex >= 0 && sizeIndex + 1 < tokens.size()) {
                const QString name = nameFrom(sizeIndex + 1);
                if (name != QLatin1String(".") && name != QLatin1String("..")) {
                    if (!isSafeFileName(name)) {
                        refuse(name);
                        return;
                    }
                    bool isDirectory = trimmed.contains(QLatin1String("<DIR>"));
                    for (qsizetype i = 0; i < tokens.size() && !isDirectory; ++i)
                        isDirectory = token(i) == QLatin1String("DIR");
                    // The date and time come before the size.
                    const QString modified = sizeIndex > 0 ? line.mid(tokens[0].start,
                                                                      tokens[sizeIndex - 1].end - tokens[0].start)
                                                           : QString();
                    add(foundLoosely, QStringLiteral("Found file (alt format): %1, size: %2, isDirectory: %3"),
                        {name, size, isDirectory, modified});
                    return;
                }
            }
        }
        couldNotParse();
    };

    // Each line is decoded on its own, so one line in another encoding costs that line only.
    forEachRawLine(listing, [&](QByteArrayView raw) {
        ++allLines;
        quiet = wholeListingUnchanged || previousLines.contains(raw);
        if (quiet)
            ++unchangedLines;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = decoder(raw);
        if (decoder.hasError()) {
            note(undecodable, [&] {
                return QStringLiteral("Skipping listing line that is not valid UTF-8: ")
                       + mask(escapedBytes(raw.toByteArray()));
            });
            return;
        }
        // The other Unicode line breaks end a line too.
        qsizetype from = 0;
        for (qsizetype j = 0; j <= line.size(); ++j) {
            if (j < line.size() && line[j] != QChar(0x85) && line[j] != QChar(0x2028) && line[j] != QChar(0x2029))
                continue;
            parseLine(line.mid(from, j - from));
            from = j + 1;
        }
    });
    for (BoundedLogLines *kind : {&parsing, &found, &foundLoosely, &unparsable, &refused, &undecodable})
        kind->finish();
    if (unchangedLines > 0) {
        log(QStringLiteral("%1 of the listing's %2 lines are as in the last listing and are not quoted again")
                .arg(unchangedLines)
                .arg(allLines));
    }
    log(QStringLiteral("Parsed %1 files total").arg(entries.size()));
    return entries;
}

} // namespace varnel
