// Message bodies read as Markdown into blocks: what each kind of text gives,
// and that nothing but a known custom emoji becomes an image.
#include "features/chat/rules/markdown_blocks.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

using Kind = MessageBlock::Kind;

QString htmlOf(const QString& markdown, const QSet<QString>& emoji = {}) {
  const MessageBody body = markdownBody(markdown, emoji);
  QStringList parts;
  for (const auto& b : body.blocks) parts << b.html;
  return parts.join(QStringLiteral(" | "));
}

TEST(MarkdownBlocks, InlineStylesAndBlockKinds) {
  const struct {
    const char* markdown;
    const char* html;
  } inlineCases[] = {
      {"plain text", "plain text"},      {"**bold** and *it*", "<b>bold</b> and <i>it</i>"},
      {"~~gone~~", "<s>gone</s>"},       {"a < b & \"c\"", "a &lt; b &amp; &quot;c&quot;"},
      {"two\nlines", "two lines"},  // a soft break joins the lines
      {"**@bob** hi", "<b>@bob</b> hi"},
  };
  for (const auto& c : inlineCases) {
    EXPECT_EQ(htmlOf(QString::fromUtf8(c.markdown)), QString::fromUtf8(c.html)) << c.markdown;
  }
  // Inline code: monospace on the code colour, which the view fills in.
  EXPECT_EQ(htmlOf("run `make`"),
            QStringLiteral("run <span style=\"font-family:monospace;background-color:%1\">&nbsp;"
                           "make&nbsp;</span>")
                .arg(QChar(kCodeColour)));

  const MessageBody body = markdownBody(
      "# Title\n\npara\n\n> quoted\n\n- one\n- two\n\n1. three\n\n```\nint x;\n  "
      "y();\n```\n\n---\n",
      {});
  ASSERT_EQ(body.blocks.size(), 8);
  EXPECT_EQ(body.blocks[0].kind, Kind::heading);
  EXPECT_EQ(body.blocks[0].level, 1);
  EXPECT_EQ(body.blocks[1].kind, Kind::paragraph);
  EXPECT_EQ(body.blocks[2].kind, Kind::quote);
  EXPECT_EQ(body.blocks[2].html, "quoted");
  EXPECT_EQ(body.blocks[3].kind, Kind::bullet);
  EXPECT_EQ(body.blocks[3].marker, "•");
  EXPECT_EQ(body.blocks[4].html, "two");
  EXPECT_EQ(body.blocks[5].kind, Kind::numbered);
  EXPECT_EQ(body.blocks[5].marker, "1.");
  EXPECT_EQ(body.blocks[6].kind, Kind::code);
  EXPECT_EQ(body.blocks[6].html, "int&nbsp;x;<br>&nbsp;&nbsp;y();");
  EXPECT_EQ(body.blocks[7].kind, Kind::rule);
}

TEST(MarkdownBlocks, LinksKeepTheirTargetAndTheTextShown) {
  const MessageBody body = markdownBody(
      "see [the **docs**](https://docs.example/a) or https://b.example/x and [none]()", {});
  ASSERT_EQ(body.blocks.size(), 1);
  ASSERT_GE(body.links.size(), 2);
  EXPECT_EQ(body.links[0], (MessageLink{"https://docs.example/a", "the docs"}));
  EXPECT_EQ(body.links[1], (MessageLink{"https://b.example/x", "https://b.example/x"}));
  EXPECT_TRUE(body.blocks[0].html.startsWith(
      "see <a href=\"#link-0\">the <b>docs</b></a> or <a href=\"#link-1\">"))
      << body.blocks[0].html.toStdString();
  // A link without a target is only text.
  EXPECT_TRUE(body.blocks[0].html.endsWith(" and none")) << body.blocks[0].html.toStdString();
  EXPECT_EQ(body.links.size(), 2);
}

TEST(MarkdownBlocks, NoRemoteContent) {
  const QString emoji = QStringLiteral("https://cdn.example/emoji/e1.png");
  const struct {
    const char* markdown;
    const char* html;
  } cases[] = {
      // A sender's image shows its alt text only.
      {"![tracker](https://evil.example/pixel.png)", "tracker"},
      {"![](https://evil.example/pixel.png)", ""},
      // Raw HTML stays text.
      {"<img src=\"https://evil.example/h.png\">",
       "&lt;img src=&quot;https://evil.example/h.png&quot;&gt;"},
      {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      // A known emoji's inline address is drawn.
      {"hi ![wave](https://cdn.example/emoji/e1.png)",
       "hi <img src=\"https://cdn.example/emoji/e1.png\" width=\"22\" height=\"22\" alt=\"wave\">"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(htmlOf(QString::fromUtf8(c.markdown), {emoji}), QString::fromUtf8(c.html))
        << c.markdown;
  }
}

TEST(MarkdownBlocks, CachedByMessageAndText) {
  MessageBodies bodies;
  const MessageBodies::Entry& a = bodies.body("m1", "**a**", {});
  EXPECT_EQ(a.body.blocks.value(0).html, "<b>a</b>");
  EXPECT_EQ(a.blocks, a.body.blocksForView());
  EXPECT_EQ(bodies.body("m1", "*b*", {}).body.blocks.value(0).html, "<i>b</i>");  // text changed
  // A hit hands out the same view lists, not copies made again.
  const QVariantList blocks = bodies.body("m1", "*b*", {}).blocks;
  EXPECT_EQ(bodies.body("m1", "*b*", {}).blocks.constData(), blocks.constData());

  // Any number of listed messages stays cached; only the unlisted go.
  QSet<QString> listed{"m1"};
  for (int i = 0; i < 3000; ++i) {
    bodies.body(QString::number(i), "x", {});
    listed.insert(QString::number(i));
  }
  bodies.retain(listed);
  EXPECT_EQ(bodies.size(), 3001);
  listed.remove("m1");
  listed.remove("7");
  bodies.retain(listed);
  EXPECT_EQ(bodies.size(), 2999);
  const QVariantList seven = bodies.body("8", "x", {}).blocks;
  bodies.retain(listed);
  EXPECT_EQ(bodies.body("8", "x", {}).blocks.constData(), seven.constData());
}

}  // namespace
}  // namespace marlune
