#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace varnel {

// What the photographer's ingest software already wrote about an image: where, when, at which
// event, with which keywords. Filled by the metadata readers from a sidecar or from the image's
// embedded metadata, and read when the model's prompts are built, so it lives below both.
struct XMPContext {
    std::optional<QString> city;
    std::optional<QString> state;
    std::optional<QString> country;
    std::optional<QString> location;
    std::optional<QString> dateISO8601;
    std::optional<QString> event;
    QStringList keywords;

    // True when any text field is present and non-empty, or there is at least one keyword.
    bool hasContent() const;
    // The non-empty fields as "City: …", "State/Province: …" … joined by " • ", for log lines;
    // at most ten keywords. Empty when there is no content.
    QString summary() const;

    bool operator==(const XMPContext &) const = default;
};

} // namespace varnel
