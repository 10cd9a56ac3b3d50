#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace marlune {

// A web address (http or https with a host), or nothing. The text is not trimmed.
std::optional<QUrl> parseSafeHttpUrl(const QString& text);

// Whether the visible text of a link names another host than the link's target.
bool linkTextLooksMisleading(const QString& linkText, const QUrl& target);

// An http or https address, whatever its host (which may be empty).
bool isValidImageUrl(const QVariant& value);

// Empty once zero-width characters and surrounding whitespace are removed.
bool isVisuallyEmpty(const QString& text);
// Zero-width characters removed, surrounding whitespace trimmed.
QString sanitizeName(const QString& text);

}  // namespace marlune
