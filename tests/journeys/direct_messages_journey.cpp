// Direct messages: the demo account writes to ines, the server's answering
// peer. The keys are set up on the way, the server's record holds only
// ciphertext, the answer arrives and reads, the lock and its details agree,
// and the peer's name stands in the list, the header, the composer and the
// narrow layout.
#include "journey.h"

namespace marlune::journeys {
namespace {

const QString kSend = QStringLiteral("/marlune.ChatService/SendMessage");
const QString kDm = QStringLiteral("c-dm-ines");

class DirectMessages : public Journey {};

TEST_F(DirectMessages, AMessageToTheAnsweringPeerIsSealedAnsweredAndNamed) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Home"))));
  // The list, the header and the composer name the peer.
  ASSERT_NO_FATAL_FAILURE(click(By::role_(QStringLiteral("list item"), QStringLiteral("ines"))));
  waitFor(By::role_(QStringLiteral("heading"), QStringLiteral("ines")));
  waitFor(entry(QStringLiteral("Message #ines")));
  shot(QStringLiteral("open"));

  const QString words = QStringLiteral("meet at the north gate at nine");
  ASSERT_NO_FATAL_FAILURE(click(entry(QStringLiteral("Message #ines"))));
  type(words + QLatin1Char('\n'));
  QJsonObject sent;
  ASSERT_TRUE(waitForCall(kSend, [&](const QJsonObject& request) {
    if (request.value("channel_id").toString() != kDm) return false;
    sent = request;
    return true;
  })) << "no message reached the server";
  // Sealed: no text in the clear, the ciphertext and its nonce instead.
  EXPECT_TRUE(sent.value("content").toString().isEmpty())
      << sent.value("content").toString().toStdString();
  EXPECT_FALSE(sent.value("encrypted_content").toString().isEmpty());
  EXPECT_FALSE(sent.value("nonce").toString().isEmpty());

  // The answer arrives and reads: decrypted, it quotes the words.
  const QString answer =
      QStringLiteral("ines: Got it, end to end: “") + words + QStringLiteral("”");
  waitFor(matching(QStringLiteral("^") + QRegularExpression::escape(answer),
                   QStringLiteral("list item")));
  shot(QStringLiteral("answered"));
  // The peer's answer went sealed too, and nowhere in the server's record do
  // the words stand in the clear.
  const QList<QJsonObject> sends = calls(kSend);
  EXPECT_GE(sends.size(), 2);
  for (const QJsonObject& call : sends) {
    const QJsonObject request = call.value("request").toObject();
    if (request.value("channel_id").toString() != kDm) continue;
    EXPECT_TRUE(request.value("content").toString().isEmpty());
  }
  QFile record(recordPath());
  ASSERT_TRUE(record.open(QIODevice::ReadOnly));
  EXPECT_FALSE(QString::fromUtf8(record.readAll()).contains(words));

  // The lock and its details agree, and name the peer.
  const By lock = button(QStringLiteral("End-to-end encrypted — tap for details"));
  waitFor(lock);
  ASSERT_NO_FATAL_FAILURE(click(lock));
  waitFor(By::role_(QStringLiteral("heading"), QStringLiteral("End-to-end encrypted")));
  waitFor(matching(QStringLiteral("^Only you and ines can read these messages\\. ")));
  waitFor(button(QStringLiteral("Copy verification code")));
  waitFor(button(QStringLiteral("Copy ines identity fingerprint")));
  shot(QStringLiteral("details"));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Close"))));
  EXPECT_TRUE(waitGone(button(QStringLiteral("Copy verification code"))));

  // The narrow layout: the list and the conversation's title name the peer.
  resizeWindow(QSize(520, 720));
  ASSERT_NO_FATAL_FAILURE(click(By::role_(QStringLiteral("list item"), QStringLiteral("ines"))));
  waitFor(By::role_(QStringLiteral("heading"), QStringLiteral("ines")));
  shot(QStringLiteral("narrow"));

  ASSERT_NO_FATAL_FAILURE(closeWindow());
}

}  // namespace
}  // namespace marlune::journeys
