// A history page of 100 chat messages with attachments, reactions, a mention, a link
// preview and a reply on every fifth message; shared by the decode and conversion benchmarks.
#pragma once

#include "marlune/chat.pb.h"

#include <string>

namespace marlune::bench {

inline constexpr int kMessages = 100;

// Builds the same page on every call, with no clock or random input, so the encode and decode
// benchmarks work on equal data. The pointers from the add_ and mutable_ calls belong to the page
// and must not be freed.
inline marlune::MessageList historyPage() {
  marlune::MessageList page;
  page.set_has_more(true);
  for (int i = 0; i < kMessages; ++i) {
    auto* m = page.add_messages();
    // Starting at 100000 keeps the number at six digits for all 100 messages, so every message id
    // has the same length.
    m->set_id("01HZX3K8Q4V7" + std::to_string(100000 + i));
    m->set_channel_id("01HZX3K8Q4V7CHANNEL00001");
    m->set_author_id("01HZX3K8Q4V7USER" + std::to_string(i % 7));
    m->set_author_name("member" + std::to_string(i % 7));
    m->set_content(
        "Message " + std::to_string(i) +
        ": see https://example.org/article for the **release notes** and the attached files.");
    // Messages lie 1.5 seconds apart; the last one, i = 99, is 148,500 ms after the first.
    m->set_timestamp(1700000000000 + i * 1500);
    m->set_author_role(marlune::USER_ROLE_USER);
    m->set_client_request_id("2f1c7c1e-0d55-4b59-9a8f-0f0a4f6f" + std::to_string(1000 + i));
    if (i % 5 == 0) {
      // The mutable_ call itself creates the reply, so it stays inside the condition: 20 of the
      // 100 messages carry one.
      auto* reply = m->mutable_reply_to();
      // Replies point at the message just before: message 5 quotes 100004. Message 0 quotes 99999,
      // which lies before this page.
      reply->set_message_id("01HZX3K8Q4V7" + std::to_string(100000 + i - 1));
      reply->set_author_id("01HZX3K8Q4V7USER1");
      reply->set_author_name("member1");
      reply->set_content("the quoted text of the earlier message");
    }
    for (int a = 0; a < 2; ++a) {
      auto* attachment = m->add_attachments();
      attachment->set_file_id("file-" + std::to_string(i) + "-" + std::to_string(a));
      attachment->set_filename("photo_" + std::to_string(a) + ".jpg");
      attachment->set_file_url("https://files.example.org/f/" + std::to_string(i) + "/" +
                               std::to_string(a));
      attachment->set_file_size(250000 + a * 1000);
      attachment->set_content_type("image/jpeg");
    }
    for (int r = 0; r < 3; ++r) {
      auto* reaction = m->add_reactions();
      // Reads the id back from the message, so set_id has to come first.
      reaction->set_message_id(m->id());
      reaction->set_user_id("01HZX3K8Q4V7USER" + std::to_string(r));
      // Two emoji of four UTF-8 bytes each and one written as a name, so that both forms are
      // coded.
      reaction->set_emoji(r == 0 ? "👍" : r == 1 ? "🎉" : ":custom_emoji:");
      reaction->set_created_at(1700000001000 + r);
    }
    auto* mention = m->add_mentions();
    mention->set_user_id("01HZX3K8Q4V7USER3");
    mention->set_username("member3");
    mention->set_start_index(0);
    mention->set_length(8);
    auto* preview = m->add_link_previews();
    preview->set_url("https://example.org/article");
    preview->set_title("Release notes");
    preview->set_description("What changed in this release.");
    preview->set_site_name("Example");
    preview->set_provider("generic");
  }
  return page;
}

}  // namespace marlune::bench
