// The seed file: JSON lines, each an object whose "kind" says what it adds.
#include "answering_peer.h"
#include "fake_auth_accounts.h"
#include "fake_channel_store.h"
#include "fake_chat_store.h"
#include "fake_file_store.h"
#include "fake_key_store.h"
#include "fake_people_store.h"
#include "fake_server_store.h"
#include "local_server.h"
#include "seed_keys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace marlune::local {
namespace {

// A fault in the line being read; the loader adds the file and line.
struct Bad {
  std::string why;
};

// `required` asks for the key to be present, not for text in it: an empty string passes, and
// callers that need more check it themselves. A JSON null is present but no string, so it is
// refused even where the key is optional.
std::string str(const QJsonObject& o, const char* key, bool required = true) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined()) {
    if (required) throw Bad{std::string("missing \"") + key + "\""};
    return {};
  }
  if (!v.isString()) throw Bad{std::string("\"") + key + "\" must be a string"};
  return v.toString().toStdString();
}

std::int64_t num(const QJsonObject& o, const char* key, std::int64_t fallback) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined()) return fallback;
  if (!v.isDouble()) throw Bad{std::string("\"") + key + "\" must be a number"};
  // The fraction is cut off, so 2.9 becomes 2. JSON numbers pass through a double here, which
  // holds whole numbers exactly up to 2^53.
  return static_cast<std::int64_t>(v.toDouble());
}

// An absent key and an empty list both give an empty vector; callers that need entries check for
// them. One item of another type refuses the whole list.
std::vector<std::string> strings(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined()) return {};
  if (!v.isArray()) throw Bad{std::string("\"") + key + "\" must be a list of strings"};
  std::vector<std::string> out;
  for (const QJsonValue& item : v.toArray()) {
    if (!item.isString()) throw Bad{std::string("\"") + key + "\" must be a list of strings"};
    out.push_back(item.toString().toStdString());
  }
  return out;
}

::marlune::UserStatus statusOf(const std::string& name) {
  static const std::map<std::string, ::marlune::UserStatus> names = {
      {"online", ::marlune::USER_STATUS_ONLINE},
      {"away", ::marlune::USER_STATUS_AWAY},
      {"busy", ::marlune::USER_STATUS_BUSY},
      {"offline", ::marlune::USER_STATUS_OFFLINE}};
  // A status left out or empty counts as offline.
  auto it = names.find(name.empty() ? "offline" : name);
  if (it == names.end()) throw Bad{"unknown status \"" + name + "\" (online, away, busy, offline)"};
  return it->second;
}

::marlune::ChannelType channelTypeOf(const std::string& name) {
  static const std::map<std::string, ::marlune::ChannelType> names = {
      {"text", ::marlune::CHANNEL_TYPE_TEXT},
      {"voice", ::marlune::CHANNEL_TYPE_VOICE},
      {"dm", ::marlune::CHANNEL_TYPE_DM},
      {"stage", ::marlune::CHANNEL_TYPE_STAGE},
      {"forum", ::marlune::CHANNEL_TYPE_FORUM}};
  // There is no default type: an empty or misspelt name ends in the error.
  auto it = names.find(name);
  if (it == names.end()) {
    throw Bad{"unknown channel type \"" + name + "\" (text, voice, dm, stage, forum)"};
  }
  return it->second;
}

// Checks the form alone, in either case and without braces. Callers lower the case afterwards, so
// that one UUID has one spelling as a map key.
bool isUuid(const std::string& text) {
  static const QRegularExpression form(QStringLiteral(
      "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
  return form.match(QString::fromStdString(text)).hasMatch();
}

::marlune::Timestamp stamp(std::int64_t ms) {
  ::marlune::Timestamp t;
  // Splits milliseconds into whole seconds and the rest in nanoseconds: 1500 gives 1 second and
  // 500,000,000 nanos.
  t.set_seconds(ms / 1000);
  t.set_nanos(static_cast<std::int32_t>((ms % 1000) * 1'000'000));
  return t;
}

// The content type of a seed file, by its extension.
std::string contentTypeOf(const QString& path) {
  // Lower-cased first, so "photo.PNG" counts as png. The bytes are not looked at.
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("png")) return "image/png";
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return "image/jpeg";
  if (suffix == QLatin1String("gif")) return "image/gif";
  if (suffix == QLatin1String("webp")) return "image/webp";
  return "application/octet-stream";
}

// Everything read so far, checked for references before the state gets it.
class Seed {
 public:
  // An empty `fileDir` means that the seed has no folder, and file() then refuses lines that name
  // a file.
  Seed(fake::FakeApiState& state, QString fileDir) : state_(state), fileDir_(std::move(fileDir)) {}

  // Takes one line and passes it to the method for its kind. References are resolved at once
  // against the lines before it, so an account must come before its server, and a server before
  // its roles, categories and channels.
  void add(const QJsonObject& o) {
    const std::string kind = str(o, "kind");
    // A new kind needs an entry here and its name in the error text below.
    static const std::map<std::string, void (Seed::*)(const QJsonObject&)> kinds = {
        {"account", &Seed::account},
        {"server", &Seed::server},
        {"role", &Seed::role},
        {"member", &Seed::member},
        {"folder", &Seed::folder},
        {"preference", &Seed::preference},
        {"category", &Seed::category},
        {"channel", &Seed::channel},
        {"message", &Seed::message},
        {"messages", &Seed::messages},
        {"friend", &Seed::friendship},
        {"friend_request", &Seed::friendRequest},
        {"notification", &Seed::notification},
        {"forum_post", &Seed::forumPost},
        {"peer", &Seed::peer},
        {"invite", &Seed::invite},
    };
    auto it = kinds.find(kind);
    if (it == kinds.end()) {
      throw Bad{"unknown kind \"" + kind +
                "\" (account, server, role, member, folder, preference, category, channel, "
                "message, messages, friend, friend_request, peer, invite, notification, "
                "forum_post)"};
    }
    (this->*it->second)(o);
  }

  // Hands everything to the stores.
  void commit() {
    // The URLs that file() gave out earlier were made from these ids, so the bytes are stored
    // under the same ones.
    auto& files = state_.extension<fake::FakeFileStore>();
    for (const auto& f : files_) files.put(f.id, f.contentType, f.bytes);
    // Must run before the accounts and messages are copied into the stores below. It fills in the
    // accounts' salts and verifiers and replaces the text of direct messages with ciphertext,
    // which copies made earlier would lack. It may throw LineError.
    publishKeys();
    {
      auto& aliases = state_.extension<SeedAliases>();
      std::lock_guard lock(aliases.mutex);
      for (const auto& [alias, id] : aliases_) {
        // aliases_ also maps each account id to itself; those entries say nothing new and are left
        // out.
        if (alias != id) aliases.ids[alias] = id;
      }
    }
    auto& accounts = state_.extension<fake::FakeAuthAccounts>();
    {
      std::lock_guard lock(accounts.mutex);
      for (const auto& a : accounts_) {
        // Keyed by the normalised address, under which account() also looked for duplicates.
        accounts.accounts[fake::FakeAuthAccounts::normalise(a.user.email())] = a;
      }
    }
    auto& people = state_.extension<fake::FakePeopleStore>();
    {
      std::lock_guard lock(people.mutex);
      for (const auto& a : accounts_) people.directory.push_back(a.user);
      // Friendship is kept on both sides, so each pair read from the seed becomes two entries.
      for (const auto& [a, b] : friends_) {
        people.of(a).friends.push_back(users_.at(b));
        people.of(b).friends.push_back(users_.at(a));
      }
      for (const auto& r : requests_) people.requests.push_back(r);
      people.nextId += static_cast<int>(requests_.size());
    }
    auto& servers = state_.extension<fake::FakeServerStore>();
    {
      std::lock_guard lock(servers.mutex);
      for (const auto& s : servers_) servers.servers.push_back(s);
      // Every member holds the server's default role, which counts them.
      for (auto& [id, list] : members_) {
        // Done here and not in server(), because role lines come after the server line that made
        // the members. The lookup with [] also gives a server without roles an empty list, which
        // is copied to the store below.
        for (const auto& r : roles_[id]) {
          if (!r.is_default()) continue;
          for (auto& m : list) {
            const auto& held = m.role_ids();
            // A member line may have given the default role already; it must not be held twice.
            if (std::find(held.begin(), held.end(), r.id()) == held.end()) m.add_role_ids(r.id());
          }
        }
      }
      // Copied after the default roles were added above, as the store gets copies.
      for (const auto& [id, list] : members_) servers.members[id] = list;
      for (const auto& [id, list] : roles_) servers.roles[id] = list;
      // Each invite is a copy that receives the server as it stands now. Member lines may follow
      // the invite line and raise the member count, so the snapshot cannot be taken in invite().
      for (auto i : invites_) {
        for (const auto& server : servers_) {
          if (server.id() == i.server_id()) *i.mutable_server() = server;
        }
        servers.invites.push_back(i);
      }
      for (const auto& [account, folders] : folders_) {
        // organizationOf gives the account's own record; folders and preferences are added to it
        // in the order of the seed's lines.
        for (const auto& f : folders) *servers.organizationOf(account).add_folders() = f;
      }
      for (const auto& [account, prefs] : preferences_) {
        for (const auto& p : prefs) *servers.organizationOf(account).add_preferences() = p;
      }
    }
    {
      auto& peers = state_.extension<SeedPeers>();
      std::lock_guard lock(peers.mutex);
      for (const auto& p : peers_) peers.peers.push_back(p);
    }
    state_.extension<fake::FakeChannelStore>().with([&](fake::FakeChannelStore::Data& d) {
      for (const auto& c : channels_) d.channels.push_back(c);
      for (const auto& c : categories_) d.categories.push_back(c);
      for (const auto& p : forumPosts_) d.forumPosts.push_back(p);
      for (const auto& [account, levels] : notifications_) {
        // MergeFrom appends repeated fields, so levels the account already has in the store stay.
        d.notificationLevelsOf(account).MergeFrom(levels);
      }
    });
    state_.extension<fake::FakeChatStore>().with([&](fake::FakeChatStore::Data& d) {
      // Direct messages are sealed by now; messages of server channels go in as plain text.
      for (const auto& m : messages_) d.messages.push_back(m);
      for (const auto& p : pins_) d.pins.push_back(p);
      for (const auto& a : accounts_) d.mentionableUsers.push_back(a.user);
      d.lastId += messages_.size();
    });
  }

 private:
  // Every account gets what a registered client publishes (its identity, SRP
  // verifier and login wrap), each direct-message channel a key wrapped for
  // its members, and that channel's seeded history is sealed under it.
  void publishKeys() {
    // Sized before the threads start, so each worker writes to a slot of its own and the vector
    // never moves under them.
    std::vector<AccountKeys> made(accounts_.size());
    // Hands out the account indices: a worker takes the next free one, so a slow account does not
    // hold up the others.
    std::atomic<std::size_t> next{0};
    std::mutex failMutex;
    std::string failure;
    // Each account costs two Argon2id runs of 64 MiB on four lanes.
    const std::size_t workers = std::min<std::size_t>(3, accounts_.size());
    std::vector<std::thread> pool;
    for (std::size_t w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < accounts_.size(); i = next++) {
          try {
            made[i] = makeAccountKeys(accounts_[i].user.email(), accounts_[i].password);
          } catch (const std::exception& e) {
            // An exception leaving a thread's function would end the process, so its text is
            // carried out instead. When several accounts fail, the last one to write is reported.
            std::lock_guard lock(failMutex);
            failure = accounts_[i].user.email() + ": " + e.what();
          }
        }
      });
    }
    // `failure` and `made` are read without a lock from here on, which is right only once the
    // workers have finished.
    for (auto& t : pool) t.join();
    if (!failure.empty()) throw LineError("key material of " + failure);
    auto& keys = state_.extension<fake::FakeKeyStore>();
    std::map<std::string, std::string> publicKeys;
    // The results go into accounts_ itself, so commit() copies complete accounts. The public keys
    // are also gathered by account id for wrapping the channel keys below.
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
      fake::FakeAccount& a = accounts_[i];
      a.saltAuth = made[i].saltAuth;
      a.saltEnc = made[i].saltEnc;
      a.srpVerifier = made[i].srpVerifier;
      a.wrappedSkPw = made[i].wrappedSkPw;
      keys.setPublicKey(a.user.id(), made[i].publicKey);
      publicKeys[a.user.id()] = made[i].publicKey;
    }
    for (const auto& c : channels_) {
      // Only direct-message channels get a key; the text of the others is not sealed.
      if (c.type() != ::marlune::CHANNEL_TYPE_DM) continue;
      std::string key = newChannelKey();
      ::marlune::ChannelKeyBundle bundle;
      bundle.set_channel_id(c.id());
      *bundle.mutable_created_at() = c.created_at();
      for (const auto& member : c.members()) {
        // Members were resolved to account ids by channel(), and each account has an entry in
        // publicKeys, so at() finds them.
        auto copy = wrapChannelKey(key, member, publicKeys.at(member));
        if (!copy) throw LineError("cannot wrap the key of \"" + c.id() + "\"");
        *bundle.add_wrapped_keys() = std::move(*copy);
      }
      // The bundle is given away here. The version that comes back is stamped on each message
      // sealed with this key, to tell a reader which key opens it.
      const std::uint32_t version = keys.addBundle(std::move(bundle));
      auto seal = [&](::marlune::ChatMessage& m) {
        // A message without text, such as one with attachments alone, has nothing to seal and
        // stays as it is.
        if (m.channel_id() != c.id() || m.content().empty()) return;
        auto sealed = sealPayload(key, m.content());
        if (!sealed) throw LineError("cannot seal a message of \"" + c.id() + "\"");
        // The plain text is removed so that the stored message carries the ciphertext only.
        m.clear_content();
        m.set_encrypted_content(sealed->ciphertext);
        m.set_nonce(sealed->nonce);
        m.set_sender_key_version(version);
      };
      for (auto& m : messages_) seal(m);
      // A pin holds a full copy of its message, which would still show the plain text if only
      // messages_ were sealed.
      for (auto& p : pins_) seal(*p.mutable_message());
      // Comes last, as both loops above still seal with the key.
      wipe(key);
    }
  }

  struct SeedFile {
    std::string id, contentType, bytes;
  };
  // The file `key` names, below the seed's folder, kept as `id`: its address.
  // A name that is absolute or climbs out of the folder is refused, whatever
  // the file system would make of it.
  std::string file(const QJsonObject& o, const char* key, const std::string& id,
                   std::string* contentType = nullptr, std::int64_t* size = nullptr) {
    const QString name = QString::fromStdString(str(o, key));
    // Text loaded without a folder has nothing to resolve the name against.
    if (fileDir_.isEmpty()) throw Bad{std::string("\"") + key + "\" needs a seed file's folder"};
    // The name is checked part by part. "img/../x" is refused for its ".." part, while "a..b.png"
    // passes because no whole part is "..". An empty part catches "img//x.png" and a trailing
    // slash. Backslashes are refused outright because they separate folders on Windows.
    const QStringList parts = name.split(QLatin1Char('/'));
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.contains(QLatin1Char('\\')) ||
        parts.contains(QStringLiteral("..")) || parts.contains(QString())) {
      throw Bad{std::string("\"") + key + "\" must name a file below the seed's folder"};
    }
    QFile in(QDir(fileDir_).filePath(name));
    constexpr qint64 kMaxBytes = 10 * 1024 * 1024;
    // The isFile check refuses folders before the open is tried.
    if (!QFileInfo(in.fileName()).isFile() || !in.open(QIODevice::ReadOnly)) {
      throw Bad{"cannot read \"" + name.toStdString() + "\""};
    }
    // Tested before the contents are read into memory. A file of exactly 10 MiB, 10,485,760 bytes,
    // still passes.
    if (in.size() > kMaxBytes) throw Bad{"\"" + name.toStdString() + "\" is over 10 MiB"};
    SeedFile f{id, contentTypeOf(name), in.readAll().toStdString()};
    // A content type the caller already has wins over the extension, while the size is replaced by
    // the real one in any case.
    if (contentType != nullptr && contentType->empty()) *contentType = f.contentType;
    if (size != nullptr) *size = static_cast<std::int64_t>(f.bytes.size());
    // The bytes wait here until commit(), so the address is returned before the store has the
    // file.
    files_.push_back(std::move(f));
    return state_.extension<fake::FakeFileStore>().urlOf(id);
  }

  // Each kind passes a set of its own, so a server and a channel may share an id while two
  // channels may not.
  void unique(std::set<std::string>& ids, const std::string& id, const char* what) {
    if (id.empty()) throw Bad{std::string(what) + " id must not be empty"};
    if (!ids.insert(id).second) throw Bad{std::string("duplicate ") + what + " id \"" + id + "\""};
  }
  // The account id of a reference: an alias of the seed or an account's UUID.
  std::string user(const std::string& ref) const {
    // account() enters both the alias and the id, so either form is found here.
    auto it = aliases_.find(ref);
    if (it == aliases_.end()) throw Bad{"unknown account \"" + ref + "\""};
    return it->second;
  }
  void serverKnown(const std::string& id) const {
    if (serverIds_.count(id) == 0) throw Bad{"unknown server \"" + id + "\""};
  }
  // Finds channels from earlier lines only. The reference points into channels_ and holds until
  // another channel is added, so it must not be kept beyond the current line.
  const ::marlune::Channel& channelKnown(const std::string& id) const {
    auto it = std::find_if(channels_.begin(), channels_.end(),
                           [&](const auto& c) { return c.id() == id; });
    if (it == channels_.end()) throw Bad{"unknown channel \"" + id + "\""};
    return *it;
  }
  ::marlune::ServerMember* memberOf(const std::string& server, const std::string& user) {
    // The lookup with [] would create a list for an unknown server, so callers make sure that the
    // server exists first. The pointer returned holds until a member is added to that server.
    for (auto& m : members_[server]) {
      if (m.user_id() == user) return &m;
    }
    return nullptr;
  }

  // Here "id" is the alias used by other lines. The account id comes from "uuid" if given, from
  // the alias if that is a UUID itself, and otherwise from accountIdOf, which gives the same id
  // for the same alias on each run.
  void account(const QJsonObject& o) {
    fake::FakeAccount a;
    const std::string alias = str(o, "id");
    unique(accountIds_, alias, "account");
    std::string id = str(o, "uuid", false);
    if (id.empty()) {
      id = isUuid(alias) ? QString::fromStdString(alias).toLower().toStdString()
                         : accountIdOf(alias);
    } else if (!isUuid(id)) {
      throw Bad{"\"uuid\" is not a UUID"};
    } else {
      id = QString::fromStdString(id).toLower().toStdString();
    }
    // unique() above compares aliases alone. This also catches two aliases that lead to one UUID,
    // and an alias that equals the id of an earlier account.
    if (users_.count(id) != 0 || aliases_.count(alias) != 0) {
      throw Bad{"duplicate account id \"" + id + "\""};
    }
    // Normalised before the duplicate check, so spellings that normalise alike count as one
    // address.
    const std::string email = fake::FakeAuthAccounts::normalise(str(o, "email"));
    if (email.find('@') == std::string::npos) throw Bad{"\"email\" is not an e-mail address"};
    if (!emails_.insert(email).second) throw Bad{"duplicate e-mail \"" + email + "\""};
    a.password = str(o, "password");
    if (a.password.empty()) throw Bad{"\"password\" must not be empty"};
    a.user.set_id(id);
    a.user.set_email(email);
    a.user.set_username(str(o, "username"));
    const std::string tag = str(o, "discriminator", false);
    // An absent or empty discriminator becomes "0001".
    a.user.set_discriminator(tag.empty() ? "0001" : tag);
    a.user.set_status(statusOf(str(o, "status", false)));
    a.user.set_role(::marlune::USER_ROLE_USER);
    a.user.set_description(str(o, "description", false));
    const QJsonValue verified = o.value(QLatin1String("email_verified"));
    if (!verified.isUndefined() && !verified.isBool()) {
      throw Bad{"\"email_verified\" must be true or false"};
    }
    // Accounts count as verified unless the line says false.
    a.user.set_email_verified(verified.toBool(true));
    if (o.contains(QLatin1String("avatar")))
      a.user.set_avatar_url(file(o, "avatar", "avatar-" + id));
    // Other lines copy the user from here into members, friends and names, so it has to be
    // complete by now, avatar included.
    users_[id] = a.user;
    aliases_[alias] = id;
    // Entered under its own id too, so that a reference may give either form.
    aliases_[id] = id;
    // Moves the account away, so the uses of `a.user` have to come before.
    accounts_.push_back(std::move(a));
  }

  void server(const QJsonObject& o) {
    ::marlune::Server s;
    s.set_id(str(o, "id"));
    unique(serverIds_, s.id(), "server");
    s.set_name(str(o, "name"));
    s.set_description(str(o, "description", false));
    // The owner must be an account from an earlier line.
    s.set_owner_id(user(str(o, "owner")));
    s.set_is_public(o.value(QLatin1String("public")).toBool(false));
    if (o.contains(QLatin1String("icon"))) s.set_icon_url(file(o, "icon", "icon-" + s.id()));
    *s.mutable_created_at() = stamp(QDateTime::currentMSecsSinceEpoch());
    std::vector<std::string> members;
    for (const auto& ref : strings(o, "members")) members.push_back(user(ref));
    // The owner is a member even when the list leaves it out: owner A with members [B] gives [A,
    // B] and a count of 2. An owner already listed keeps its place.
    if (std::find(members.begin(), members.end(), s.owner_id()) == members.end()) {
      members.insert(members.begin(), s.owner_id());
    }
    for (const auto& id : members) {
      ::marlune::ServerMember m;
      m.set_user_id(id);
      m.set_server_id(s.id());
      *m.mutable_joined_at() = s.created_at();
      *m.mutable_user() = users_.at(id);
      members_[s.id()].push_back(m);
    }
    // Later member lines raise this count together with the list.
    s.set_member_count(static_cast<std::int32_t>(members.size()));
    servers_.push_back(s);
  }

  void role(const QJsonObject& o) {
    ::marlune::Role r;
    r.set_id(str(o, "id"));
    // Role ids are unique across all servers of the seed, not just within one.
    unique(roleIds_, r.id(), "role");
    r.set_server_id(str(o, "server"));
    serverKnown(r.server_id());
    r.set_name(str(o, "name"));
    r.set_color(static_cast<std::uint32_t>(num(o, "color", 0)));
    r.set_permissions(static_cast<std::uint64_t>(num(o, "permissions", 0)));
    r.set_position(static_cast<std::int32_t>(num(o, "position", 0)));
    // commit() gives a default role to each member of the server, so no member line has to name
    // it.
    r.set_is_default(o.value(QLatin1String("default")).toBool(false));
    roles_[r.server_id()].push_back(r);
  }

  // Serves two uses: it adds an account to a server, or gives more roles to one that is in it
  // already, such as the owner. The roles are added to those the member has.
  void member(const QJsonObject& o) {
    const std::string server = str(o, "server");
    const std::string id = user(str(o, "user"));
    serverKnown(server);
    ::marlune::ServerMember* m = memberOf(server, id);
    if (m == nullptr) {
      ::marlune::ServerMember added;
      added.set_user_id(id);
      added.set_server_id(server);
      *added.mutable_user() = users_.at(id);
      members_[server].push_back(added);
      // Taken after the push, which may move the list and leave older pointers dangling.
      m = &members_[server].back();
      for (auto& s : servers_) {
        // Keeps the count in step with the list; an existing member does not raise it.
        if (s.id() == server) s.set_member_count(s.member_count() + 1);
      }
    }
    for (const auto& roleId : strings(o, "roles")) {
      const auto& list = roles_[server];
      // The role must belong to this very server and stand on an earlier line; a role of another
      // server is reported as unknown.
      if (std::none_of(list.begin(), list.end(), [&](const auto& r) { return r.id() == roleId; })) {
        throw Bad{"unknown role \"" + roleId + "\" in server \"" + server + "\""};
      }
      m->add_role_ids(roleId);
    }
  }

  void folder(const QJsonObject& o) {
    const std::string ref = str(o, "account");
    const std::string account = user(ref);
    ::marlune::ServerFolder f;
    f.set_id(str(o, "id"));
    unique(folderIds_, f.id(), "folder");
    f.set_name(str(o, "name"));
    for (const auto& s : strings(o, "servers")) {
      serverKnown(s);
      f.add_server_ids(s);
    }
    // The position is the number of folders the account has so far: 0 for its first, 1 for the
    // next.
    f.set_position(static_cast<std::int32_t>(folders_[account].size()));
    folders_[account].push_back(f);
  }

  // One account's favourite flag and rail position of one server.
  void preference(const QJsonObject& o) {
    const std::string ref = str(o, "account");
    const std::string account = user(ref);
    ::marlune::ServerPreference p;
    p.set_server_id(str(o, "server"));
    serverKnown(p.server_id());
    auto& prefs = preferences_[account];
    // One preference for each account and server. A second one is an error and does not replace
    // the first.
    if (std::any_of(prefs.begin(), prefs.end(),
                    [&](const auto& q) { return q.server_id() == p.server_id(); })) {
      throw Bad{"duplicate preference of \"" + ref + "\" for \"" + p.server_id() + "\""};
    }
    const QJsonValue favorite = o.value(QLatin1String("favorite"));
    if (!favorite.isUndefined() && !favorite.isBool()) {
      throw Bad{"\"favorite\" must be true or false"};
    }
    p.set_is_favorite(favorite.toBool(false));
    // The field is left unset when the line gives no position, rather than set to 0.
    if (o.contains(QLatin1String("position"))) {
      p.set_position(static_cast<std::int32_t>(num(o, "position", 0)));
    }
    prefs.push_back(p);
  }

  void category(const QJsonObject& o) {
    ::marlune::Category c;
    c.set_id(str(o, "id"));
    unique(categoryIds_, c.id(), "category");
    c.set_server_id(str(o, "server"));
    serverKnown(c.server_id());
    c.set_name(str(o, "name"));
    // Categories and channels of a server draw from one counter. It moves on even when the line
    // has a "position": after a category at 0 and one placed at 9, the next channel without a
    // position gets 2.
    c.set_position(static_cast<std::int32_t>(num(o, "position", position_[c.server_id()]++)));
    categories_.push_back(c);
  }

  // A direct-message channel has members and no server, any other channel a server and no member
  // list of its own. requireAudience and notification() tell the two apart by the empty server id,
  // so each branch refuses the wrong mix.
  void channel(const QJsonObject& o) {
    ::marlune::Channel c;
    c.set_id(str(o, "id"));
    unique(channelIds_, c.id(), "channel");
    c.set_type(channelTypeOf(str(o, "type")));
    const std::string server = str(o, "server", false);
    if (c.type() == ::marlune::CHANNEL_TYPE_DM) {
      if (!server.empty()) throw Bad{"a direct-message channel has no \"server\""};
      const auto members = strings(o, "members");
      // Two is the least; a group of more is accepted.
      if (members.size() < 2) throw Bad{"a direct-message channel needs two \"members\""};
      for (const auto& m : members) c.add_members(user(m));
      c.set_name(str(o, "name", false));
      // A direct-message channel counts as created by the first member listed, a server channel by
      // the server's owner.
      c.set_created_by(c.members(0));
    } else {
      if (server.empty()) throw Bad{"missing \"server\""};
      serverKnown(server);
      c.set_server_id(server);
      c.set_name(str(o, "name"));
      const std::string category = str(o, "category", false);
      if (!category.empty()) {
        auto it = std::find_if(categories_.begin(), categories_.end(),
                               [&](const auto& k) { return k.id() == category; });
        // A category of another server is refused too, with the same message as one that does not
        // exist.
        if (it == categories_.end() || it->server_id() != server) {
          throw Bad{"unknown category \"" + category + "\" in server \"" + server + "\""};
        }
        c.set_category_id(category);
      }
      for (const auto& s : servers_) {
        if (s.id() == server) c.set_created_by(s.owner_id());
      }
    }
    // Direct-message channels have an empty server id and so share one counter among themselves.
    c.set_position(static_cast<std::int32_t>(num(o, "position", position_[c.server_id()]++)));
    c.set_user_limit(static_cast<std::uint32_t>(num(o, "user_limit", 0)));
    *c.mutable_created_at() = stamp(QDateTime::currentMSecsSinceEpoch());
    channels_.push_back(c);
  }

  // One message; "at" in milliseconds since the epoch, or a minute after the one before.
  void message(const QJsonObject& o) {
    // The channel, its members and the author must come from earlier lines. The message is built
    // in full before it is stored, since a pin takes a copy of it.
    const ::marlune::Channel& c = channelKnown(str(o, "channel"));
    const std::string author = user(str(o, "author"));
    requireAudience(c, author);
    ::marlune::ChatMessage m = make(c, author, str(o, "content"), num(o, "at", nextAt()));
    const std::string id = str(o, "id", false);
    // An id of its own replaces the generated one. This has to happen before the parts below,
    // which copy the message's id into reactions, file ids and the pin.
    if (!id.empty()) {
      unique(messageIds_, id, "message");
      m.set_id(id);
    }
    const QJsonValue reactions = o.value(QLatin1String("reactions"));
    if (!reactions.isUndefined() && !reactions.isArray()) throw Bad{"\"reactions\" must be a list"};
    for (const QJsonValue& r : reactions.toArray()) {
      const QJsonObject ro = r.toObject();
      const std::string emoji = str(ro, "emoji");
      // Each user gets a reaction entry of its own: one emoji with two users makes two entries.
      for (const auto& ref : strings(ro, "users")) {
        auto* reaction = m.add_reactions();
        reaction->set_message_id(m.id());
        reaction->set_user_id(user(ref));
        reaction->set_emoji(emoji);
        reaction->set_created_at(m.timestamp());
      }
    }
    const QJsonValue mentions = o.value(QLatin1String("mentions"));
    if (!mentions.isUndefined() && !mentions.isArray()) throw Bad{"\"mentions\" must be a list"};
    for (const QJsonValue& mv : mentions.toArray()) {
      const QJsonObject mo = mv.toObject();
      // The new variable hides the method of the same name even in its own initialiser, hence
      // `this->`.
      const std::string user = this->user(str(mo, "user"));
      auto* mention = m.add_mentions();
      mention->set_user_id(user);
      mention->set_username(users_.at(user).username());
      mention->set_start_index(static_cast<std::int32_t>(num(mo, "start", 0)));
      mention->set_length(static_cast<std::int32_t>(num(mo, "length", 0)));
    }
    const QJsonValue attachments = o.value(QLatin1String("attachments"));
    if (!attachments.isUndefined() && !attachments.isArray()) {
      throw Bad{"\"attachments\" must be a list"};
    }
    for (const QJsonValue& a : attachments.toArray()) {
      const QJsonObject ao = a.toObject();
      auto* attachment = m.add_attachments();
      // The attachment is already added when the size is read, so numbering starts at 1: message
      // "m7" gets "m7-file-1", then "m7-file-2".
      attachment->set_file_id(m.id() + "-file-" + std::to_string(m.attachments_size()));
      attachment->set_filename(str(ao, "filename"));
      std::string type = str(ao, "content_type", false);
      std::int64_t size = num(ao, "size", 0);
      if (ao.contains(QLatin1String("file"))) {
        // Fills in the type if the line gave none and puts the file's real size in place of
        // "size".
        attachment->set_file_url(file(ao, "file", attachment->file_id(), &type, &size));
      } else {
        // Without "file" the attachment has an address, but this seed stores no bytes under it.
        // Its type and size are then just what the line says.
        attachment->set_file_url(
            state_.extension<fake::FakeFileStore>().urlOf(attachment->file_id()));
      }
      attachment->set_content_type(type);
      attachment->set_file_size(size);
    }
    const std::string pinnerRef = str(o, "pinned_by", false);
    if (!pinnerRef.empty()) {
      const std::string pinner = user(pinnerRef);
      ::marlune::PinnedMessage pin;
      pin.set_message_id(m.id());
      pin.set_channel_id(m.channel_id());
      pin.set_pinned_by_user_id(pinner);
      for (const auto& a : accounts_) {
        if (a.user.id() == pinner) pin.set_pinned_by_user_name(a.user.username());
      }
      // A pin has no time of its own in the seed and takes the message's.
      pin.set_pinned_at(m.timestamp());
      *pin.mutable_message() = m;
      pins_.push_back(std::move(pin));
    }
    // Comes after the pin's copy, because the move empties `m`.
    messages_.push_back(std::move(m));
  }

  // Generated history: `count` messages in `channel` by the `authors` in turn.
  void messages(const QJsonObject& o) {
    const ::marlune::Channel& c = channelKnown(str(o, "channel"));
    std::vector<std::string> authors;
    for (const auto& ref : strings(o, "authors")) authors.push_back(user(ref));
    if (authors.empty()) throw Bad{"\"authors\" must name at least one account"};
    // All authors are checked before the first message is made.
    for (const auto& a : authors) requireAudience(c, a);
    const std::int64_t count = num(o, "count", 0);
    if (count < 1 || count > 100000) throw Bad{"\"count\" must be between 1 and 100000"};
    const std::string text = str(o, "text", false);
    static const char* const lines[] = {"Morning all!",
                                        "Has anyone tried the new build?",
                                        "Pushed the fix, take a look.",
                                        "Lunch at noon?",
                                        "That worked, thanks.",
                                        "I'll write it up in the notes.",
                                        "Screenshots coming in a minute.",
                                        "Who's on call tonight?"};
    for (std::int64_t i = 0; i < count; ++i) {
      // The number makes each text distinct: the first message reads "Morning all! (#1)", and the
      // ninth starts the list again with "(#9)". With "text" set to "hi" they read "hi 1", "hi 2"
      // and so on.
      const std::string content =
          text.empty() ? std::string(lines[i % 8]) + " (#" + std::to_string(i + 1) + ")"
                       : text + " " + std::to_string(i + 1);
      // With two authors the third message is by the first again. make() takes its id from the
      // number of messages so far, so each one is stored before the next is made.
      messages_.push_back(
          make(c, authors[static_cast<std::size_t>(i) % authors.size()], content, nextAt()));
    }
  }

  void friendship(const QJsonObject& o) {
    const std::string refA = str(o, "a");
    const std::string refB = str(o, "b");
    const std::string a = user(refA);
    const std::string b = user(refB);
    if (a == b) throw Bad{"an account cannot befriend itself"};
    // minmax puts the two ids in order, so a line for A and B and a later one for B and A give the
    // same key, and the second is refused.
    if (!friendPairs_.insert(std::minmax(a, b)).second) {
      throw Bad{"\"" + refA + "\" and \"" + refB + "\" are friends already"};
    }
    friends_.emplace_back(a, b);
  }

  void friendRequest(const QJsonObject& o) {
    ::marlune::FriendRequest r;
    r.set_from_user_id(user(str(o, "from")));
    r.set_to_user_id(user(str(o, "to")));
    // Numbered by position, so the first request is "request-seed-1".
    r.set_id("request-seed-" + std::to_string(requests_.size() + 1));
    // The names are copied from the accounts, so both must stand on earlier lines.
    r.set_from_username(users_.at(r.from_user_id()).username());
    r.set_to_username(users_.at(r.to_user_id()).username());
    r.set_status(::marlune::FRIEND_REQUEST_STATUS_PENDING);
    requests_.push_back(r);
  }

  // An invite code of a server, for people who are not in it yet.
  void invite(const QJsonObject& o) {
    ::marlune::Invite i;
    // The code serves as the invite's key and is compared with those read before. The server's
    // details are added in commit().
    i.set_code(str(o, "code"));
    if (std::any_of(invites_.begin(), invites_.end(),
                    [&](const auto& other) { return other.code() == i.code(); })) {
      throw Bad{"duplicate invite \"" + i.code() + "\""};
    }
    i.set_server_id(str(o, "server"));
    serverKnown(i.server_id());
    i.set_uses(0);
    // Left unset when the line has no limit, rather than set to 0.
    if (o.contains(QLatin1String("max_uses"))) {
      i.set_max_uses(o.value(QLatin1String("max_uses")).toInt());
    }
    *i.mutable_created_at() = stamp(QDateTime::currentMSecsSinceEpoch());
    invites_.push_back(i);
  }

  // An account the server drives, and the voice channel it sits in.
  void peer(const QJsonObject& o) {
    SeedPeers::Peer p;
    p.userId = user(str(o, "account"));
    // One account can be driven as a peer once, whatever voice channel it names.
    if (std::any_of(peers_.begin(), peers_.end(),
                    [&](const auto& q) { return q.userId == p.userId; })) {
      throw Bad{"\"" + users_.at(p.userId).username() + "\" is a peer already"};
    }
    p.voiceChannel = str(o, "voice", false);
    // The voice channel is optional. When named it must be of the voice type, and the account must
    // be a member of its server.
    if (!p.voiceChannel.empty()) {
      const ::marlune::Channel& c = channelKnown(p.voiceChannel);
      if (c.type() != ::marlune::CHANNEL_TYPE_VOICE) {
        throw Bad{"\"" + c.id() + "\" is not a voice channel"};
      }
      requireAudience(c, p.userId);
    }
    peers_.push_back(std::move(p));
  }

  // One account's notification level of a server or of one channel.
  void notification(const QJsonObject& o) {
    const std::string account = user(str(o, "account"));
    const std::string server = str(o, "server", false);
    const std::string channel = str(o, "channel", false);
    // True when both are given and when neither is, so exactly one of the two gets through.
    if (server.empty() == channel.empty()) throw Bad{"name either \"server\" or \"channel\""};
    const ::marlune::NotificationLevel level = levelOf(str(o, "level"));
    const std::string target = server.empty() ? channel : server;
    // A second level for the same account and target is an error and does not override the first.
    if (!notificationTargets_.insert({account, target}).second) {
      throw Bad{"duplicate notification level of \"" + users_.at(account).username() + "\" for \"" +
                target + "\""};
    }
    auto& levels = notifications_[account];
    if (!server.empty()) {
      serverKnown(server);
      auto* entry = levels.add_server_levels();
      entry->set_server_id(server);
      entry->set_level(level);
    } else {
      const ::marlune::Channel& c = channelKnown(channel);
      // A direct-message channel has no server id, and no level can be set for it here.
      if (c.server_id().empty()) throw Bad{"\"" + channel + "\" is not a server channel"};
      auto* entry = levels.add_channel_levels();
      entry->set_channel_id(channel);
      entry->set_level(level);
    }
  }

  // A forum post: its body opens the post's thread, the replies follow it.
  void forumPost(const QJsonObject& o) {
    const ::marlune::Channel& c = channelKnown(str(o, "channel"));
    if (c.type() != ::marlune::CHANNEL_TYPE_FORUM) {
      throw Bad{"\"" + c.id() + "\" is not a forum channel"};
    }
    const std::string author = user(str(o, "author"));
    requireAudience(c, author);
    ::marlune::ChatMessage body = make(c, author, str(o, "content"), num(o, "at", nextAt()));
    // The opening message is the root of its own thread. The replies carry the same id, which ties
    // the thread together.
    body.set_thread_id(body.id());
    ::marlune::ForumPost post;
    post.set_id("seed-post-" + std::to_string(forumPosts_.size() + 1));
    post.set_channel_id(c.id());
    post.set_author_id(author);
    post.set_author_name(users_.at(author).username());
    post.set_title(str(o, "title"));
    if (post.title().empty()) throw Bad{"\"title\" must not be empty"};
    // The post copies what it needs from the body here, before the body is moved into messages_
    // below.
    post.set_root_message_id(body.id());
    *post.mutable_created_at() = stamp(body.timestamp());
    // The time of the last activity starts at the body's, which is what a post without replies
    // keeps.
    std::int64_t last = body.timestamp();
    // Stored before the replies are made: make() numbers by the size of messages_, so a reply made
    // earlier would get the body's id.
    messages_.push_back(std::move(body));
    const QJsonValue replies = o.value(QLatin1String("replies"));
    if (!replies.isUndefined() && !replies.isArray()) throw Bad{"\"replies\" must be a list"};
    for (const QJsonValue& r : replies.toArray()) {
      if (!r.isObject()) throw Bad{"each reply must be an object"};
      const QJsonObject ro = r.toObject();
      const std::string replier = user(str(ro, "author"));
      requireAudience(c, replier);
      ::marlune::ChatMessage reply = make(c, replier, str(ro, "content"), nextAt());
      reply.set_thread_id(post.root_message_id());
      // Replies have no "at" and take the next minute each. The clock does not run backwards, so
      // the last reply is also the latest.
      last = reply.timestamp();
      messages_.push_back(std::move(reply));
      post.set_reply_count(post.reply_count() + 1);
    }
    *post.mutable_last_activity_at() = stamp(last);
    forumPosts_.push_back(std::move(post));
  }

  // "inherit" has to be written out; there is no default for an empty or unknown name.
  static ::marlune::NotificationLevel levelOf(const std::string& name) {
    static const std::map<std::string, ::marlune::NotificationLevel> names = {
        {"all", ::marlune::NOTIFICATION_LEVEL_ALL},
        {"mentions", ::marlune::NOTIFICATION_LEVEL_MENTIONS_ONLY},
        {"none", ::marlune::NOTIFICATION_LEVEL_NONE},
        {"inherit", ::marlune::NOTIFICATION_LEVEL_INHERIT}};
    auto it = names.find(name);
    if (it == names.end()) {
      throw Bad{"unknown level \"" + name + "\" (all, mentions, none, inherit)"};
    }
    return it->second;
  }

  // Refuses an account that could not see the channel: for a direct message it must be among the
  // channel's members, otherwise among the server's. `id` must be a resolved account id, or at()
  // throws.
  void requireAudience(const ::marlune::Channel& c, const std::string& id) {
    const std::string name = users_.at(id).username();
    if (c.server_id().empty()) {
      const auto& m = c.members();
      if (std::find(m.begin(), m.end(), id) == m.end()) {
        throw Bad{"\"" + name + "\" is not a member of \"" + c.id() + "\""};
      }
    } else if (memberOf(c.server_id(), id) == nullptr) {
      throw Bad{"\"" + name + "\" is not a member of server \"" + c.server_id() + "\""};
    }
  }
  std::int64_t nextAt() {
    // The first call starts the clock seven days before now, so generated history lies in the
    // past; each call then moves it a minute on. Callers pass the result as a fallback, so the
    // clock also advances for a line with an "at" of its own.
    if (lastAt_ == 0) lastAt_ = QDateTime::currentMSecsSinceEpoch() - 7LL * 24 * 3600 * 1000;
    lastAt_ += 60 * 1000;
    return lastAt_;
  }
  ::marlune::ChatMessage make(const ::marlune::Channel& c, const std::string& author,
                              const std::string& content, std::int64_t at) {
    // An explicit time ahead of the clock pulls it along: with the clock at 1,000,000 and "at"
    // 5,000,000, the next generated time is 5,060,000. An earlier "at" leaves the clock where it
    // is.
    lastAt_ = std::max(lastAt_, at);
    ::marlune::ChatMessage m;
    // Derived from the number of messages stored so far, so the caller must push this one before
    // it makes another.
    m.set_id("seed-msg-" + std::to_string(messages_.size() + 1));
    m.set_channel_id(c.id());
    m.set_author_id(author);
    m.set_author_name(users_.at(author).username());
    m.set_author_role(::marlune::USER_ROLE_USER);
    m.set_content(content);
    m.set_timestamp(at);
    m.set_message_type(::marlune::MESSAGE_TYPE_NORMAL);
    m.set_channel_name(c.name());
    return m;
  }

  fake::FakeApiState& state_;
  QString fileDir_;
  std::vector<SeedFile> files_;
  // publishKeys() adds the key material here before commit() copies the accounts out.
  std::vector<fake::FakeAccount> accounts_;
  // By account id, the lower-case UUID; the aliases are resolved through aliases_ first.
  std::map<std::string, ::marlune::User> users_;
  // Alias or UUID → account id.
  std::map<std::string, std::string> aliases_;
  // The ids seen so far, one set for each kind, used by unique(); accountIds_ holds aliases, not
  // UUIDs.
  std::set<std::string> accountIds_, emails_, serverIds_, roleIds_, folderIds_, categoryIds_,
      channelIds_, messageIds_;
  std::vector<::marlune::Server> servers_;
  // By server id, as are the roles; folders and preferences are keyed by account id.
  std::map<std::string, std::vector<::marlune::ServerMember>> members_;
  std::map<std::string, std::vector<::marlune::Role>> roles_;
  std::map<std::string, std::vector<::marlune::ServerFolder>> folders_;
  std::map<std::string, std::vector<::marlune::ServerPreference>> preferences_;
  std::vector<::marlune::Category> categories_;
  std::vector<::marlune::Channel> channels_;
  // The next default position for each server id, shared by its categories and channels.
  std::map<std::string, std::int64_t> position_;
  std::vector<::marlune::ChatMessage> messages_;
  std::vector<::marlune::PinnedMessage> pins_;
  // The pairs as the lines gave them, for commit(); friendPairs_ holds the same pairs in sorted
  // order to find duplicates.
  std::vector<std::pair<std::string, std::string>> friends_;
  std::set<std::pair<std::string, std::string>> friendPairs_;
  std::vector<::marlune::FriendRequest> requests_;
  std::vector<SeedPeers::Peer> peers_;
  std::vector<::marlune::Invite> invites_;
  std::map<std::string, ::marlune::NotificationPreferences> notifications_;
  std::set<std::pair<std::string, std::string>> notificationTargets_;
  std::vector<::marlune::ForumPost> forumPosts_;
  // The latest message time in milliseconds; 0 means that no message has set it yet.
  std::int64_t lastAt_ = 0;
};

}  // namespace

std::string accountIdOf(const std::string& alias) {
  // The namespace of the seed's account aliases (a fixed, random UUID).
  static const QUuid space(QStringLiteral("3c0f8e52-6d1a-4b7e-9f25-8a41c7d0b6e3"));
  // A version 5 UUID is computed from the namespace and the name, so an alias has the same id on
  // each run and a test can work it out without asking the server. Another namespace would change
  // all of these ids.
  return QUuid::createUuidV5(space, QString::fromStdString(alias))
      .toString(QUuid::WithoutBraces)
      .toStdString();
}

// Gives nothing for a text that is no alias, and also for an account id, since commit() leaves ids
// out of the map. Callers can then go on with the text they have.
std::optional<std::string> SeedAliases::idOf(const std::string& alias) const {
  std::lock_guard lock(mutex);
  auto it = ids.find(alias);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

// Reads all lines first and commits after the last one, so a fault in a line stops the load before
// the stores get the seed's entries. Faults leave as LineError with the name and line; `name`
// serves for these messages alone.
void loadSeedText(fake::FakeApiState& state, const QByteArray& text, const QString& name,
                  const QString& fileDir) {
  Seed seed(state, fileDir);
  const QList<QByteArray> lines = text.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    // Trimming also takes off the carriage return of a file with Windows line ends.
    const QByteArray line = lines[i].trimmed();
    // Blank lines are counted too, so the number agrees with what an editor shows.
    const std::string where = name.toStdString() + " line " + std::to_string(i + 1) + ": ";
    if (line.isEmpty()) continue;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError) {
      // The parser's offset counts from 0, the column from 1.
      throw LineError(where + "not JSON (" + error.errorString().toStdString() + " at column " +
                      std::to_string(error.offset + 1) + ")");
    }
    if (!doc.isObject()) throw LineError(where + "not a JSON object");
    try {
      seed.add(doc.object());
    } catch (const Bad& bad) {
      // Bad knows only what is wrong; the place is added here.
      throw LineError(where + bad.why);
    }
  }
  // May still throw LineError when key material cannot be made; that message names an account or
  // channel and no line.
  seed.commit();
}

void loadSeed(fake::FakeApiState& state, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw LineError(path.toStdString() + ": " + file.errorString().toStdString());
  }
  // The seed's own folder is the base for the files it names, so they are found whatever the
  // working directory is.
  loadSeedText(state, file.readAll(), path, QFileInfo(path).absolutePath());
}

}  // namespace marlune::local
