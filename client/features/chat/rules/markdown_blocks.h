#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <cstddef>
#include <iterator>
#include <utility>

namespace marlune {

// One block of a message body as the bubble draws it.
struct MessageBlock {
  enum class Kind { paragraph, heading, code, quote, bullet, numbered, rule };
  Kind kind = Kind::paragraph;
  // The block's text as a small rich-text fragment: escaped text with <b>,
  // <i>, <s>, <u>, links as <a href="#link-N"> and inline code in a
  // monospace span whose background colour is the placeholder kCodeColour.
  // An image is an <img> only when its address is a known custom emoji's.
  QString html;
  int level = 0;   // heading level, quote depth or list nesting (from 1)
  QString marker;  // "•" or "3." for list items
  bool operator==(const MessageBlock&) const = default;
};

// A link of a body: where it goes and the text the reader saw.
struct MessageLink {
  QString target;
  QString text;
  bool operator==(const MessageLink&) const = default;
};

struct MessageBody {
  QList<MessageBlock> blocks;
  QList<MessageLink> links;  // "#link-N" names links[N]
  bool operator==(const MessageBody&) const = default;

  // [{kind, html, level, marker}], kinds named as the enum.
  QVariantList blocksForView() const;
  // [{target, text}].
  QVariantList linksForView() const;
};

// Stands for the theme's inline-code background in MessageBlock::html.
inline constexpr char16_t kCodeColour = u'\u0001';

// Reads `markdown` (no raw HTML: tags stay text) into blocks. An image whose
// address is in `emojiUrls` is drawn; any other image becomes its alt text,
// so a message never makes the reader fetch an address the sender chose.
MessageBody markdownBody(const QString& markdown, const QSet<QString>& emojiUrls);

// The text a reader sees of `markdown`, on one line: the Markdown read as the
// bubble reads it (no raw HTML), its marks gone, blocks and line breaks joined
// by single spaces. For one-line previews (the pinned messages).
QString markdownPlainText(const QString& markdown);

// The bodies by message id, kept while the text's hash is unchanged, with
// their view lists made once (rows built again share them, so comparing an
// unchanged row is cheap). `retain` drops the bodies of messages no longer
// listed; clear the cache when the known emoji change.
class MessageBodies {
 public:
  struct Entry {
    size_t hash = 0;
    MessageBody body;
    QVariantList blocks;  // body.blocksForView()
    QVariantList links;   // body.linksForView()
  };
  const Entry& body(const QString& messageId, const QString& markdown,
                    const QSet<QString>& emojiUrls);
  // Keeps only the entries whose message id `keep` holds.
  template <typename Keys>
  void retain(const Keys& keep) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = keep.contains(it.key()) ? std::next(it) : entries_.erase(it);
    }
  }
  void forget(const QString& messageId) { entries_.remove(messageId); }
  void clear() { entries_.clear(); }
  qsizetype size() const { return entries_.size(); }

 private:
  QHash<QString, Entry> entries_;
};

}  // namespace marlune
