// The state folder: the snapshot of every store, its safe write and its
// checked read.
#include "local_state.h"

#include "answering_peer.h"
#include "fake_auth_accounts.h"
#include "fake_channel_store.h"
#include "fake_chat_store.h"
#include "fake_key_store.h"
#include "fake_people_store.h"
#include "fake_server_store.h"
#include "fake_voice_store.h"
#include "local_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <google/protobuf/util/json_util.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace marlune::local {
namespace {

// Keeps the fake server's stores on disk as one JSON-lines file plus a folder of upload bytes, and
// reads them back at start. kStores pairs a save and a load function per store: takeSnapshot runs
// the saves in table order, and applyState runs the loads in the order of the file's lines.
// StateFolder knows the paths and checks the file's outline in read(); the fields are checked
// later, by the In reader inside the loads. StateKeeper owns a thread that waits for the state's
// change signal, gathers a burst, and writes through a temporary file and a rename.
constexpr const char* kFormat = "marlune-local-server-state";
// read() takes versions from 1 up to this number and refuses higher ones, so with 1 here a file
// that says 2 is reported as newer than this server reads.
constexpr int kVersion = 1;

// A fault in the store being read; the reader adds the file and line.
struct Bad {
  // Bad does not derive from std::exception, so a catch of that type misses it. Loads are meant to
  // run under applyState, which catches it and throws a LineError instead.
  std::string why;
};

// ----- writing -----

QJsonObject protoJson(const google::protobuf::Message& m) {
  // Default print options leave out fields that hold their default value, so an untouched message
  // becomes {}. The reader gets the same message back because absent fields parse as defaults.
  std::string text;
  google::protobuf::util::JsonPrintOptions options;
  // Keeps names as the .proto spells them, such as file_data, where the printer would otherwise
  // write fileData.
  options.preserve_proto_field_names = true;
  (void)google::protobuf::util::MessageToJsonString(m, &text, options);
  // Works for messages that print as a JSON object. One that prints as a bare string or number
  // would come out here as an empty object.
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Takes a container of messages and keeps its order, which In::protos restores by appending in
// turn.
template <typename List>
QJsonArray protoList(const List& list) {
  QJsonArray out;
  for (const auto& m : list) out.append(protoJson(m));
  return out;
}

// Writes one JSON member per map key, holding that key's list. In::protoListMap reads this shape
// back, and a key with an empty list survives as [].
template <typename M>
QJsonObject protoListMap(const std::map<std::string, std::vector<M>>& map) {
  QJsonObject out;
  for (const auto& [key, list] : map) out.insert(QString::fromStdString(key), protoList(list));
  return out;
}

template <typename M>
QJsonObject protoMap(const std::map<std::string, M>& map) {
  QJsonObject out;
  for (const auto& [key, m] : map) out.insert(QString::fromStdString(key), protoJson(m));
  return out;
}

// JSON strings hold Unicode text, so raw key and salt bytes go through base64: the two bytes 00 FF
// become "AP8=". In::bytes undoes it.
QString b64(const std::string& bytes) {
  return QString::fromLatin1(QByteArray::fromStdString(bytes).toBase64());
}

// A std::set passed here is walked in sorted order, so equal sets give equal text.
// StateKeeper::writeNow relies on equal states giving equal text to skip a write.
template <typename List>
QJsonArray strList(const List& list) {
  QJsonArray out;
  for (const auto& s : list) out.append(QString::fromStdString(s));
  return out;
}

QJsonObject strMap(const std::map<std::string, std::string>& map) {
  QJsonObject out;
  for (const auto& [key, value] : map)
    out.insert(QString::fromStdString(key), QString::fromStdString(value));
  return out;
}

// ----- reading: every field may be absent (its empty value) -----

class In {
 public:
  // where_ is the path of this object inside the store's data and is put before field names in
  // errors. It is empty at the top; the third entry of "accounts" carries "accounts"[2], so a
  // fault in its e-mail is reported at "accounts"[2]."email".
  In(QJsonObject o, std::string where) : o_(std::move(o)), where_(std::move(where)) {}

  // Tells an absent field from an empty one, which the typed readers do not. Loads use it where
  // absence has its own meaning: no backup, no game activity, or a next_id that starts at 1.
  bool has(const char* key) const { return o_.contains(QLatin1String(key)); }

  std::string str(const char* key) const {
    const QJsonValue v = value(key);
    // Undefined means the key is absent. A JSON null is a value of the wrong type and fails the
    // check below; the other readers treat it the same way.
    if (v.isUndefined()) return {};
    if (!v.isString()) fail(key, "must be a string");
    return v.toString().toStdString();
  }
  std::string bytes(const char* key) const { return bytesOf(value(key), at(key)); }
  // Returns 0 for an absent field and cuts a fraction towards zero, so 2.9 reads as 2. Callers
  // that need another starting value ask has() first.
  std::int64_t num(const char* key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined()) return 0;
    if (!v.isDouble()) fail(key, "must be a number");
    return static_cast<std::int64_t>(v.toDouble());
  }
  // The fallback is for fields whose absence means true; loadAuth reads "nominations_enabled" that
  // way.
  bool flag(const char* key, bool fallback = false) const {
    const QJsonValue v = value(key);
    if (v.isUndefined()) return fallback;
    if (!v.isBool()) fail(key, "must be true or false");
    return v.toBool();
  }
  std::vector<std::string> strs(const char* key) const {
    std::vector<std::string> out;
    for (const QJsonValue& item : array(key)) {
      if (!item.isString()) fail(key, "must be a list of strings");
      out.push_back(item.toString().toStdString());
    }
    return out;
  }
  std::set<std::string> strSet(const char* key) const {
    // The result is named because both iterators below must come from the same vector. Duplicates
    // in the list collapse in the set without an error.
    const auto list = strs(key);
    return {list.begin(), list.end()};
  }
  std::map<std::string, std::string> strMap(const char* key) const {
    std::map<std::string, std::string> out;
    const In map = obj(key);
    for (const QString& k : map.o_.keys()) out[k.toStdString()] = map.str(k.toUtf8().constData());
    return out;
  }
  // An absent field gives an empty object, not a fault, so reads through the result yield empty
  // values in turn. The path travels along, which lets nested faults name their full place.
  In obj(const char* key) const {
    const QJsonValue v = value(key);
    if (!v.isUndefined() && !v.isObject()) fail(key, "must be an object");
    return In(v.toObject(), at(key));
  }
  QJsonArray array(const char* key) const {
    const QJsonValue v = value(key);
    if (!v.isUndefined() && !v.isArray()) fail(key, "must be a list");
    return v.toArray();
  }
  // Gives each list item its own In with its index in the path, so a load can check items one by
  // one and still report which was wrong. The index counts from 0.
  std::vector<In> objs(const char* key) const {
    std::vector<In> out;
    const QJsonArray list = array(key);
    for (qsizetype i = 0; i < list.size(); ++i) {
      const std::string where = at(key) + "[" + std::to_string(i) + "]";
      if (!list[i].isObject()) throw Bad{where + " must be an object"};
      out.emplace_back(list[i].toObject(), where);
    }
    return out;
  }
  QStringList keys(const char* key) const { return obj(key).o_.keys(); }

  // An absent field gives a default message. A load that must tell "none" from "default" checks
  // has() before calling this.
  template <typename M>
  M proto(const char* key) const {
    M m;
    const QJsonValue v = value(key);
    if (!v.isUndefined()) parse(v, at(key), &m);
    return m;
  }
  template <typename M>
  std::vector<M> protos(const char* key) const {
    std::vector<M> out;
    const QJsonArray list = array(key);
    for (qsizetype i = 0; i < list.size(); ++i) {
      // The new element's address is used within this call and not kept, since a later
      // emplace_back may move the elements.
      parse(list[i], at(key) + "[" + std::to_string(i) + "]", &out.emplace_back());
    }
    return out;
  }
  template <typename M>
  std::map<std::string, std::vector<M>> protoListMap(const char* key) const {
    std::map<std::string, std::vector<M>> out;
    const In map = obj(key);
    for (const QString& k : map.o_.keys()) {
      out[k.toStdString()] = map.protos<M>(k.toUtf8().constData());
    }
    return out;
  }
  template <typename M>
  std::map<std::string, M> protoMap(const char* key) const {
    std::map<std::string, M> out;
    const In map = obj(key);
    for (const QString& k : map.o_.keys())
      out[k.toStdString()] = map.proto<M>(k.toUtf8().constData());
    return out;
  }

  // Public so that loads can report their own rules, such as an empty e-mail, with the same path
  // as the type checks. It does not return, so the code after a call may rely on the checked
  // condition.
  [[noreturn]] void fail(const char* key, const std::string& why) const {
    throw Bad{at(key) + " " + why};
  }

 private:
  QJsonValue value(const char* key) const { return o_.value(QLatin1String(key)); }
  std::string at(const char* key) const {
    return (where_.empty() ? "" : where_ + ".") + "\"" + key + "\"";
  }
  static std::string bytesOf(const QJsonValue& v, const std::string& where) {
    if (v.isUndefined()) return {};
    if (!v.isString()) throw Bad{where + " must be base64 text"};
    // The abort option makes a stray character an error. Without it the decoder skips such
    // characters, and a damaged key or salt would load as different bytes.
    const auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw Bad{where + " is not base64"};
    return decoded.decoded.toStdString();
  }
  static void parse(const QJsonValue& v, const std::string& where, google::protobuf::Message* m) {
    if (!v.isObject()) throw Bad{where + " must be an object"};
    const std::string text =
        QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString();
    // With default parse options an unknown field is an error. Removing or renaming a field in a
    // stored message therefore makes state files that contain the old name fail to load.
    const auto status = google::protobuf::util::JsonStringToMessage(text, m);
    if (!status.ok()) {
      throw Bad{where + " is not a " + m->GetDescriptor()->full_name() + " (" +
                std::string(status.message()) + ")"};
    }
  }

  QJsonObject o_;
  std::string where_;
};

// ----- the stores: one save/load pair each -----

struct Files {
  // Both members are borrowed, so a Files must not outlive the folder or the list it points to.
  // Loads leave newFiles null; saveChat writes through it without a check, so a save needs it set.
  const StateFolder& folder;
  std::vector<std::pair<QString, QByteArray>>* newFiles = nullptr;  // saving
};

QJsonObject saveSessions(fake::FakeApiState& state, Files&) {
  const auto sessions = state.sessions();
  QJsonObject o;
  const std::string user = state.userBytes();
  // Without a default user the key is left out, and loadSessions then does not touch the state's
  // user. Writing an empty message instead would set one on load.
  if (!user.empty()) {
    ::marlune::User u;
    u.ParseFromString(user);
    o.insert("default_user", protoJson(u));
  }
  o.insert("access", strMap(sessions.access));
  o.insert("refresh", strMap(sessions.refresh));
  o.insert("issued", sessions.issued);
  return o;
}

void loadSessions(fake::FakeApiState& state, const In& in, Files&) {
  if (in.has("default_user")) {
    state.setUserBytes(in.proto<::marlune::User>("default_user").SerializeAsString());
  }
  state.restoreSessions(
      {in.strMap("access"), in.strMap("refresh"), static_cast<int>(in.num("issued"))});
}

QJsonObject saveAuth(fake::FakeApiState& state, Files&) {
  auto& store = state.extension<fake::FakeAuthAccounts>();
  // A password is kept as its hash only, made once (slowly, so outside the lock).
  std::vector<std::pair<std::string, std::string>> unhashed;  // e-mail, password
  {
    // First pass: collect accounts that have a password but no hash yet. Names and passwords are
    // copied because the map may change once the lock is released.
    std::lock_guard lock(store.mutex);
    for (const auto& [email, a] : store.accounts) {
      if (!a.password.empty() && a.passwordHash.empty()) unhashed.emplace_back(email, a.password);
    }
  }
  std::vector<std::string> hashes;
  for (const auto& [email, password] : unhashed) {
    hashes.push_back(fake::FakeAccount::hashPassword(password));
  }
  std::lock_guard lock(store.mutex);
  for (std::size_t i = 0; i < unhashed.size(); ++i) {
    auto it = store.accounts.find(unhashed[i].first);
    // The account may have been removed, given another password or hashed while the lock was open.
    // If "a" became "b" during the hashing, storing the hash of "a" would let the old password in,
    // so both conditions are checked again.
    if (it != store.accounts.end() && it->second.password == unhashed[i].second &&
        it->second.passwordHash.empty()) {
      it->second.passwordHash = hashes[i];
    }
  }
  QJsonArray accounts;
  for (const auto& [email, a] : store.accounts) {
    QJsonObject o;
    o.insert("email", QString::fromStdString(email));
    o.insert("user", protoJson(a.user));
    // The plain password is not written in this store. A server-driven account gets its password
    // through the "peers" line, because the server needs the text itself to sign in.
    o.insert("password_hash", QString::fromStdString(a.passwordHash));
    o.insert("salt_auth", b64(a.saltAuth));
    o.insert("salt_enc", b64(a.saltEnc));
    o.insert("srp_verifier", b64(a.srpVerifier));
    o.insert("wrapped_sk_pw", b64(a.wrappedSkPw));
    o.insert("has_extra_pw", a.hasExtraPw);
    o.insert("extra_pw_wrap", b64(a.extraPwWrap));
    o.insert("extra_pw_salt", b64(a.extraPwSalt));
    o.insert("recovery_challenge", b64(a.recoveryChallenge));
    o.insert("recovery_proof", b64(a.recoveryProof));
    o.insert("salt_recov", b64(a.saltRecov));
    o.insert("wrapped_sk_recov", b64(a.wrappedSkRecov));
    o.insert("totp_enabled", a.totpEnabled);
    o.insert("backup_codes", strList(a.backupCodes));
    QJsonArray devices;
    for (const auto& d : a.trustedDevices) {
      devices.append(QJsonObject{{"id", QString::fromStdString(d.id)},
                                 {"token", QString::fromStdString(d.token)},
                                 {"device_id", QString::fromStdString(d.deviceId)},
                                 {"device_name", QString::fromStdString(d.deviceName)}});
    }
    o.insert("trusted_devices", devices);
    o.insert("nominations_enabled", a.nominationsEnabled);
    o.insert("nominations_remaining", a.nominationsRemaining);
    accounts.append(o);
  }
  return QJsonObject{{"accounts", accounts}, {"counter", store.counter}};
}

// Replaces the accounts completely. Their password field stays empty here with just the hash
// filled; loadPeers later puts the text back for the accounts the server drives.
void loadAuth(fake::FakeApiState& state, const In& in, Files&) {
  auto& store = state.extension<fake::FakeAuthAccounts>();
  std::lock_guard lock(store.mutex);
  store.accounts.clear();
  for (const In& o : in.objs("accounts")) {
    fake::FakeAccount a;
    const std::string email = o.str("email");
    // The e-mail is the map key, so entries without one would all land on the same empty key.
    if (email.empty()) o.fail("email", "must not be empty");
    a.user = o.proto<::marlune::User>("user");
    a.passwordHash = o.str("password_hash");
    a.saltAuth = o.bytes("salt_auth");
    a.saltEnc = o.bytes("salt_enc");
    a.srpVerifier = o.bytes("srp_verifier");
    a.wrappedSkPw = o.bytes("wrapped_sk_pw");
    a.hasExtraPw = o.flag("has_extra_pw");
    a.extraPwWrap = o.bytes("extra_pw_wrap");
    a.extraPwSalt = o.bytes("extra_pw_salt");
    a.recoveryChallenge = o.bytes("recovery_challenge");
    a.recoveryProof = o.bytes("recovery_proof");
    a.saltRecov = o.bytes("salt_recov");
    a.wrappedSkRecov = o.bytes("wrapped_sk_recov");
    a.totpEnabled = o.flag("totp_enabled");
    a.backupCodes = o.strSet("backup_codes");
    for (const In& d : o.objs("trusted_devices")) {
      a.trustedDevices.push_back(
          {d.str("id"), d.str("token"), d.str("device_id"), d.str("device_name")});
    }
    a.nominationsEnabled = o.flag("nominations_enabled", true);
    a.nominationsRemaining = static_cast<int>(o.num("nominations_remaining"));
    // A repeated e-mail is not an error: the later entry replaces the earlier one.
    store.accounts[email] = std::move(a);
  }
  store.counter = static_cast<int>(in.num("counter"));
}

// Splits each upload in two: its description goes into the JSON line, its bytes into a file of
// their own through Files::newFiles. The size stored beside the description lets loadChat notice a
// file that does not match.
QJsonObject saveChat(fake::FakeApiState& state, Files& files) {
  return state.extension<fake::FakeChatStore>().with([&](fake::FakeChatStore::Data& d) {
    QJsonArray uploads;
    for (const auto& [id, request] : d.uploads) {
      ::marlune::UploadFileRequest meta = request;
      // Cleared on the copy, so the bytes stay out of the JSON line. The original request is still
      // needed whole for the size and the file contents below.
      meta.clear_file_data();
      uploads.append(QJsonObject{{"id", QString::fromStdString(id)},
                                 {"size", static_cast<qint64>(request.file_data().size())},
                                 {"request", protoJson(meta)}});
      // Uploads do not change: one on disk with its size is written already.
      const QString path = files.folder.uploadFile(id);
      const QFileInfo info(path);
      // Compares the size, not the contents. A 500-byte upload whose file has 500 bytes is
      // skipped, while a missing file or one of 200 bytes is queued for writing. This keeps later
      // snapshots from rewriting old uploads.
      if (!info.exists() || info.size() != static_cast<qint64>(request.file_data().size())) {
        files.newFiles->emplace_back(path, QByteArray::fromStdString(request.file_data()));
      }
    }
    return QJsonObject{{"messages", protoList(d.messages)},
                       {"pins", protoList(d.pins)},
                       {"threads", protoList(d.threads)},
                       {"mentionable_users", protoList(d.mentionableUsers)},
                       {"uploads", uploads},
                       {"last_id", static_cast<qint64>(d.lastId)}};
  });
}

void loadChat(fake::FakeApiState& state, const In& in, Files& files) {
  // Everything is read into a separate Data first, so a bad field or a missing upload file throws
  // before the live store is changed.
  fake::FakeChatStore::Data loaded;
  loaded.messages = in.protos<::marlune::ChatMessage>("messages");
  loaded.pins = in.protos<::marlune::PinnedMessage>("pins");
  loaded.threads = in.protos<::marlune::Thread>("threads");
  loaded.mentionableUsers = in.protos<::marlune::User>("mentionable_users");
  for (const In& u : in.objs("uploads")) {
    const std::string id = u.str("id");
    if (id.empty()) u.fail("id", "must not be empty");
    auto request = u.proto<::marlune::UploadFileRequest>("request");
    QFile file(files.folder.uploadFile(id));
    if (!file.open(QIODevice::ReadOnly)) {
      throw Bad{"upload \"" + id + "\": " + file.fileName().toStdString() + ": " +
                file.errorString().toStdString()};
    }
    const QByteArray bytes = file.readAll();
    // An absent "size" reads as 0, so it matches an empty file and nothing else. Files are read
    // whole into memory, since the store keeps the bytes inside the request.
    if (bytes.size() != u.num("size")) {
      throw Bad{"upload \"" + id + "\": " + file.fileName().toStdString() + " holds " +
                std::to_string(bytes.size()) + " bytes, not " + std::to_string(u.num("size"))};
    }
    request.set_file_data(bytes.toStdString());
    loaded.uploads[id] = std::move(request);
  }
  loaded.lastId = static_cast<std::uint64_t>(in.num("last_id"));
  state.extension<fake::FakeChatStore>().with([&](fake::FakeChatStore::Data& d) {
    d.messages = std::move(loaded.messages);
    d.pins = std::move(loaded.pins);
    d.threads = std::move(loaded.threads);
    d.mentionableUsers = std::move(loaded.mentionableUsers);
    d.uploads = std::move(loaded.uploads);
    d.lastId = loaded.lastId;
  });
}

QJsonObject saveChannels(fake::FakeApiState& state, Files&) {
  return state.extension<fake::FakeChannelStore>().with([&](fake::FakeChannelStore::Data& d) {
    return QJsonObject{{"channels", protoList(d.channels)},
                       {"categories", protoList(d.categories)},
                       {"emojis", protoList(d.emojis)},
                       {"forum_posts", protoList(d.forumPosts)},
                       {"forum_tags", protoList(d.forumTags)},
                       {"overrides", protoList(d.overrides)},
                       {"notification_levels", protoJson(d.notificationLevels)},
                       {"account_notification_levels", protoMap(d.accountNotificationLevels)},
                       {"last_id", static_cast<qint64>(d.lastId)}};
  });
}

void loadChannels(fake::FakeApiState& state, const In& in, Files&) {
  // Filled completely before the store is touched and moved in at the end, so a fault in a field
  // leaves the live channels as they were. A field added to saveChannels needs its line here too,
  // or it falls back to its default on load.
  fake::FakeChannelStore::Data loaded;
  loaded.channels = in.protos<::marlune::Channel>("channels");
  loaded.categories = in.protos<::marlune::Category>("categories");
  loaded.emojis = in.protos<::marlune::CustomEmoji>("emojis");
  loaded.forumPosts = in.protos<::marlune::ForumPost>("forum_posts");
  loaded.forumTags = in.protos<::marlune::ForumTag>("forum_tags");
  loaded.overrides = in.protos<::marlune::ChannelPermissionOverride>("overrides");
  loaded.notificationLevels = in.proto<::marlune::NotificationPreferences>("notification_levels");
  if (in.has("account_notification_levels"))
    loaded.accountNotificationLevels =
        in.protoMap<::marlune::NotificationPreferences>("account_notification_levels");
  loaded.lastId = static_cast<std::uint64_t>(in.num("last_id"));
  state.extension<fake::FakeChannelStore>().with(
      [&](fake::FakeChannelStore::Data& d) { d = std::move(loaded); });
}

QJsonObject saveServers(fake::FakeApiState& state, Files&) {
  auto& s = state.extension<fake::FakeServerStore>();
  // Held while the whole object is built, so the lists agree with each other: a server and its
  // members come from the same moment.
  std::lock_guard lock(s.mutex);
  return QJsonObject{{"servers", protoList(s.servers)},
                     {"public_servers", protoList(s.publicServers)},
                     {"members", protoListMap(s.members)},
                     {"roles", protoListMap(s.roles)},
                     {"organization", protoJson(s.organization)},
                     {"organizations", protoMap(s.organizations)},
                     {"bans", protoListMap(s.bans)},
                     {"mutes", protoListMap(s.mutes)},
                     {"invites", protoList(s.invites)},
                     {"audit_log", protoListMap(s.auditLog)},
                     {"reports", protoList(s.reports)},
                     {"next_id", s.nextId}};
}

void loadServers(fake::FakeApiState& state, const In& in, Files&) {
  // Records are parsed before the lock is taken, so other threads do not wait for the parsing and
  // a bad record throws before the store is touched.
  auto servers = in.protos<::marlune::Server>("servers");
  auto publicServers = in.protos<::marlune::Server>("public_servers");
  auto members = in.protoListMap<::marlune::ServerMember>("members");
  auto roles = in.protoListMap<::marlune::Role>("roles");
  auto organization = in.proto<::marlune::ServerOrganization>("organization");
  auto organizations = in.protoMap<::marlune::ServerOrganization>("organizations");
  auto bans = in.protoListMap<::marlune::Ban>("bans");
  auto mutes = in.protoListMap<::marlune::Mute>("mutes");
  auto invites = in.protos<::marlune::Invite>("invites");
  auto auditLog = in.protoListMap<::marlune::AuditLogEntry>("audit_log");
  auto reports = in.protos<::marlune::SubmitReportRequest>("reports");
  auto& s = state.extension<fake::FakeServerStore>();
  std::lock_guard lock(s.mutex);
  s.servers = std::move(servers);
  s.publicServers = std::move(publicServers);
  s.members = std::move(members);
  s.roles = std::move(roles);
  s.organization = std::move(organization);
  s.organizations = std::move(organizations);
  s.bans = std::move(bans);
  s.mutes = std::move(mutes);
  s.invites = std::move(invites);
  s.auditLog = std::move(auditLog);
  s.reports = std::move(reports);
  // num() would give 0 for an absent field, but numbering starts at 1 here.
  s.nextId = in.has("next_id") ? static_cast<int>(in.num("next_id")) : 1;
}

// Shared by the store's own lists and by those of each account, so both have the same shape and
// loadPeople can read them with one helper.
QJsonObject saveLists(const std::vector<::marlune::User>& friends,
                      const std::set<std::string>& close, const std::set<std::string>& blocked,
                      const std::optional<::marlune::GameActivity>& game) {
  QJsonObject o{{"friends", protoList(friends)},
                {"close_friend_ids", strList(close)},
                {"blocked", strList(blocked)}};
  // The key's presence carries the optional: no key means no game, while {} means a game activity
  // with default fields.
  if (game) o.insert("game_activity", protoJson(*game));
  return o;
}

QJsonObject savePeople(fake::FakeApiState& state, Files&) {
  auto& p = state.extension<fake::FakePeopleStore>();
  std::lock_guard lock(p.mutex);
  QJsonObject accounts;
  for (const auto& [account, own] : p.accounts()) {
    accounts.insert(QString::fromStdString(account),
                    saveLists(own.friends, own.closeFriendIds, own.blocked, own.gameActivity));
  }
  // The store's own lists sit at the top level of the object and the per-account ones under
  // "accounts", which keeps the two sets apart.
  QJsonObject o = saveLists(p.friends, p.closeFriendIds, p.blocked, p.gameActivity);
  o.insert("directory", protoList(p.directory));
  o.insert("requests", protoList(p.requests));
  o.insert("presence", protoMap(p.presence));
  o.insert("accounts", accounts);
  o.insert("next_id", p.nextId);
  return o;
}

void loadPeople(fake::FakeApiState& state, const In& in, Files&) {
  struct Lists {
    std::vector<::marlune::User> friends;
    std::set<std::string> close, blocked;
    std::optional<::marlune::GameActivity> game;
  };
  // Reads what saveLists wrote, from the top-level object or from an entry of "accounts".
  const auto lists = [](const In& o) {
    Lists l{o.protos<::marlune::User>("friends"),
            o.strSet("close_friend_ids"),
            o.strSet("blocked"),
            {}};
    if (o.has("game_activity")) l.game = o.proto<::marlune::GameActivity>("game_activity");
    return l;
  };
  const Lists own = lists(in);
  std::map<std::string, Lists> accounts;
  const In byAccount = in.obj("accounts");
  for (const QString& key : in.keys("accounts")) {
    accounts[key.toStdString()] = lists(byAccount.obj(key.toUtf8().constData()));
  }
  auto directory = in.protos<::marlune::User>("directory");
  auto requests = in.protos<::marlune::FriendRequest>("requests");
  auto presence = in.protoMap<::marlune::UserPresence>("presence");
  auto& p = state.extension<fake::FakePeopleStore>();
  std::lock_guard lock(p.mutex);
  p.directory = std::move(directory);
  p.friends = own.friends;
  p.closeFriendIds = own.close;
  p.blocked = own.blocked;
  p.gameActivity = own.game;
  p.requests = std::move(requests);
  p.presence = std::move(presence);
  // Cleared before filling, so accounts that the state held but the file does not name are gone
  // after the load.
  p.accounts().clear();
  for (auto& [account, l] : accounts) {
    p.accounts()[account] = {std::move(l.friends), std::move(l.close), std::move(l.blocked),
                             std::move(l.game)};
  }
  p.nextId = in.has("next_id") ? static_cast<int>(in.num("next_id")) : 1;
}

QJsonObject saveKeys(fake::FakeApiState& state, Files&) {
  // Works on what contents() returns and passes it back through restore() on load, so the codec
  // takes no lock of its own here.
  const auto c = state.extension<fake::FakeKeyStore>().contents();
  QJsonObject keys;
  for (const auto& [user, key] : c.publicKeys) {
    keys.insert(
        QString::fromStdString(user),
        QJsonObject{{"bytes", b64(key.bytes)}, {"version", static_cast<qint64>(key.version)}});
  }
  QJsonObject accounts;
  for (const auto& [account, k] : c.accounts) {
    QJsonObject o;
    // A missing "backup" key stands for an account without a backup. It differs from a backup with
    // empty bytes, which is written as an object.
    if (k.backup) {
      o.insert("backup", QJsonObject{{"encrypted", b64(k.backup->encrypted)},
                                     {"is_locked", k.backup->isLocked},
                                     {"remaining_attempts", k.backup->remainingAttempts}});
    }
    QJsonArray attempts;
    for (bool a : k.attempts) attempts.append(a);
    o.insert("attempts", attempts);
    // The pair is split into two named fields, wrap first and salt second; loadKeys has to put
    // them back in the same order. The optional extra wrap below follows the same rule.
    o.insert("recovery_wrap", b64(k.recoveryWrap.first));
    o.insert("recovery_salt", b64(k.recoveryWrap.second));
    if (k.extraWrap) {
      o.insert("extra_wrap", b64(k.extraWrap->first));
      o.insert("extra_salt", b64(k.extraWrap->second));
    }
    accounts.insert(QString::fromStdString(account), o);
  }
  return QJsonObject{
      {"public_keys", keys}, {"accounts", accounts}, {"bundles", protoListMap(c.bundles)}};
}

void loadKeys(fake::FakeApiState& state, const In& in, Files&) {
  // Collected in full before restore(), so a bad entry throws while the key store still has its
  // former contents.
  fake::FakeKeyStore::Contents c;
  const In keys = in.obj("public_keys");
  for (const QString& user : in.keys("public_keys")) {
    const In k = keys.obj(user.toUtf8().constData());
    c.publicKeys[user.toStdString()] = {k.bytes("bytes"),
                                        static_cast<std::uint32_t>(k.num("version"))};
  }
  const In accounts = in.obj("accounts");
  for (const QString& account : in.keys("accounts")) {
    const In o = accounts.obj(account.toUtf8().constData());
    fake::FakeKeyStore::AccountKeys k;
    if (o.has("backup")) {
      const In b = o.obj("backup");
      k.backup = fake::FakeKeyStore::Backup{b.bytes("encrypted"), b.flag("is_locked"),
                                            static_cast<int>(b.num("remaining_attempts"))};
    }
    for (const QJsonValue& a : o.array("attempts")) {
      if (!a.isBool()) o.fail("attempts", "must be a list of true or false");
      k.attempts.push_back(a.toBool());
    }
    k.recoveryWrap = {o.bytes("recovery_wrap"), o.bytes("recovery_salt")};
    if (o.has("extra_wrap"))
      k.extraWrap = std::make_pair(o.bytes("extra_wrap"), o.bytes("extra_salt"));
    c.accounts[account.toStdString()] = std::move(k);
  }
  c.bundles = in.protoListMap<::marlune::ChannelKeyBundle>("bundles");
  state.extension<fake::FakeKeyStore>().restore(std::move(c));
}

// Voice presence and ringing calls end with the server; the call history lasts.
QJsonObject saveVoice(fake::FakeApiState& state, Files&) {
  auto& v = state.extension<fake::FakeVoiceStore>();
  std::lock_guard lock(v.mutex);
  return QJsonObject{{"history", protoList(v.history)}, {"next_id", v.nextId}};
}

void loadVoice(fake::FakeApiState& state, const In& in, Files&) {
  auto history = in.protos<::marlune::CallRecord>("history");
  auto& v = state.extension<fake::FakeVoiceStore>();
  std::lock_guard lock(v.mutex);
  v.history = std::move(history);
  v.nextId = in.has("next_id") ? static_cast<int>(in.num("next_id")) : 1;
}

// The accounts the server drives. The server signs them in itself, so their
// passwords are kept with them (loaded after "auth", whose accounts keep
// only a hash).
QJsonObject savePeers(fake::FakeApiState& state, Files&) {
  auto& peers = state.extension<SeedPeers>();
  auto& accounts = state.extension<fake::FakeAuthAccounts>();
  std::lock_guard lock(peers.mutex);
  QJsonArray list;
  for (const auto& p : peers.peers) {
    std::string password;
    {
      // Taken while peers.mutex is held. Code that needs both locks must take them in this order,
      // or two threads could each wait for the other; loadPeers avoids the matter by not holding
      // both at once.
      std::lock_guard accountsLock(accounts.mutex);
      // The map is keyed by e-mail but a peer knows just its user id, hence the walk through the
      // accounts. If no account matches, the password is written as an empty string.
      for (const auto& [email, a] : accounts.accounts) {
        if (a.user.id() == p.userId) password = a.password;
      }
    }
    list.append(QJsonObject{{"account", QString::fromStdString(p.userId)},
                            {"voice", QString::fromStdString(p.voiceChannel)},
                            {"password", QString::fromStdString(password)}});
  }
  return QJsonObject{{"peers", list}};
}

void loadPeers(fake::FakeApiState& state, const In& in, Files&) {
  std::vector<SeedPeers::Peer> loaded;
  auto& accounts = state.extension<fake::FakeAuthAccounts>();
  for (const In& o : in.objs("peers")) {
    SeedPeers::Peer p{o.str("account"), o.str("voice")};
    const std::string password = o.str("password");
    std::lock_guard lock(accounts.mutex);
    bool known = false;
    for (auto& [email, a] : accounts.accounts) {
      if (a.user.id() != p.userId) continue;
      known = true;
      // Puts back the text that the "auth" line leaves out. The account then has both password and
      // hash, so the next saveAuth does not hash it again.
      a.password = password;
    }
    // This also fires when the "peers" line stands before "auth" in the file, because lines are
    // applied in file order and the accounts are not there yet.
    if (!known) o.fail("account", "names no account of the \"auth\" store");
    loaded.push_back(std::move(p));
  }
  auto& peers = state.extension<SeedPeers>();
  std::lock_guard lock(peers.mutex);
  peers.peers = std::move(loaded);
}

// The name is what a line's "store" field holds and how codecNamed finds the entry again. Renaming
// one makes existing state files fail as naming an unknown store.
struct StoreCodec {
  const char* name;
  QJsonObject (*save)(fake::FakeApiState&, Files&);
  void (*load)(fake::FakeApiState&, const In&, Files&);
};

// One line each, in this order. A new store (or a new field of one) goes here.
const StoreCodec kStores[] = {
    {"sessions", saveSessions, loadSessions},
    {"auth", saveAuth, loadAuth},
    {"people", savePeople, loadPeople},
    {"servers", saveServers, loadServers},
    {"channels", saveChannels, loadChannels},
    {"chat", saveChat, loadChat},
    {"keys", saveKeys, loadKeys},
    {"voice", saveVoice, loadVoice},
    {"peers", savePeers, loadPeers},
};

// Returns null for a name outside the table. read() turns that into an error, which is why
// applyState can use the result directly.
const StoreCodec* codecNamed(const QString& name) {
  for (const auto& codec : kStores) {
    if (name == QLatin1String(codec.name)) return &codec;
  }
  return nullptr;
}

void say(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  // Flushed so that a process waiting for this line sees it at once, as the one that asked for the
  // hold does.
  std::fflush(stderr);
}

// write() may take part of the data: of 10 bytes it may accept 6, and the loop goes on with the
// other 4. A signal before the first byte is retried, and a result of 0 counts as failure so the
// loop cannot spin.
bool writeAll(int fd, const char* data, qsizetype size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<std::size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

// A rename changes the folder, not the file, so the folder needs its own fsync before the new name
// is sure to outlast a power cut.
bool syncFolderOf(const QString& path) {
  const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes half of `bytes` to the temporary file, then blocks until the test
// that asked for the hold kills the process (no clock: a signal ends it).
[[noreturn]] void holdMidWrite(const QString& path, const QByteArray& bytes) {
  const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".tmp"));
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // Stops before the rename, so the state file itself is untouched. What remains is a
    // half-written temporary file, which StateFolder::read removes at the next start.
    writeAll(fd, bytes.constData(), bytes.size() / 2);
    ::fsync(fd);
  }
  say(QStringLiteral("state write held"));
  for (;;) ::pause();
}

}  // namespace

// ----- StateFolder -----

StateFolder::StateFolder(QString dir) : dir_(QFileInfo(dir).absoluteFilePath()) {
  // The path is made absolute first, so a later change of working directory does not move the
  // state. Owner-only rights are set on folders created here; one that already exists keeps its
  // rights. A failed mkpath goes unreported and shows up when a file is opened below it.
  for (const QString& path : {dir_, filesDir()}) {
    if (!QFileInfo::exists(path)) {
      QDir().mkpath(path);
      QFile::setPermissions(
          path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
  }
}

QString StateFolder::stateFile() const {
  return QDir(dir_).filePath(QStringLiteral("state.jsonl"));
}
QString StateFolder::filesDir() const {
  return QDir(dir_).filePath(QStringLiteral("files"));
}
QString StateFolder::certificateDir() const {
  return QDir(dir_).filePath(QStringLiteral("tls"));
}

QString StateFolder::uploadFile(const std::string& uploadId) const {
  // Ids the server made ("file-12") stay as they are; anything else, or a
  // name that could leave the folder, is written in hex.
  const QString id = QString::fromStdString(uploadId);
  // The first character must be a letter or digit, which rules out "." and "..", and slashes do
  // not match at all. So "file-12" is kept, while "../a" becomes "x-2e2e2f61".
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,100}$"));
  const QString name =
      plain.match(id).hasMatch()
          ? id
          : QStringLiteral("x-") + QString::fromLatin1(QByteArray::fromStdString(uploadId).toHex());
  return QDir(filesDir()).filePath(name);
}

// Returns nothing when there is no state file, as on a first run, and throws LineError when there
// is one it cannot use. It checks the header, the store names and that data is an object, but not
// the fields, so each store keeps its line number for applyState's errors.
std::optional<KeptState> StateFolder::read() const {
  const QString path = stateFile();
  // A write cut off before its rename leaves only its temporary file.
  QFile::remove(path + QStringLiteral(".tmp"));
  QFile file(path);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    throw LineError(path.toStdString() + ": " + file.errorString().toStdString());
  }
  KeptState kept;
  kept.file = path;
  const QList<QByteArray> lines = file.readAll().split('\n');
  bool header = false;
  std::set<QString> seen;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty()) continue;
    const int number = static_cast<int>(i) + 1;
    const std::string where = path.toStdString() + " line " + std::to_string(number) + ": ";
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError) {
      throw LineError(where + "not JSON (" + error.errorString().toStdString() + " at column " +
                      std::to_string(error.offset + 1) + ")");
    }
    if (!doc.isObject()) throw LineError(where + "not a JSON object");
    const QJsonObject o = doc.object();
    // The first line that is not blank must be the header. Its format and version are checked
    // before a store line is looked at.
    if (!header) {
      if (o.value(QLatin1String("format")).toString() != QLatin1String(kFormat)) {
        throw LineError(where + "not a state file of this server (no \"format\":\"" + kFormat +
                        "\")");
      }
      const QJsonValue version = o.value(QLatin1String("version"));
      // toInt() gives 0 for a number that is not whole, so 1.5 is refused here together with 0 and
      // negative values.
      if (!version.isDouble() || version.toInt() < 1) {
        throw LineError(where + "\"version\" must be a number from 1");
      }
      if (version.toInt() > kVersion) {
        throw LineError(where + "version " + std::to_string(version.toInt()) +
                        " is newer than this server reads (" + std::to_string(kVersion) + ")");
      }
      kept.port = o.value(QLatin1String("port")).toInt();
      header = true;
      continue;
    }
    const QString name = o.value(QLatin1String("store")).toString();
    if (name.isEmpty()) throw LineError(where + "missing \"store\"");
    // Refused rather than skipped: the next write contains just the stores in kStores, so the data
    // of an unknown one would be lost.
    if (codecNamed(name) == nullptr) {
      throw LineError(where + "unknown store \"" + name.toStdString() + "\"");
    }
    // Loads replace what a store holds, so a second line for the same store would silently undo
    // the first.
    if (!seen.insert(name).second) {
      throw LineError(where + "store \"" + name.toStdString() + "\" again");
    }
    const QJsonValue data = o.value(QLatin1String("data"));
    if (!data.isObject()) throw LineError(where + "\"data\" must be an object");
    kept.stores.push_back({name, number, data.toObject()});
  }
  if (!header) throw LineError(path.toStdString() + " line 1: empty (no header line)");
  return kept;
}

// ----- reading and writing the stores -----

void applyState(fake::FakeApiState& state, const StateFolder& folder, const KeptState& kept) {
  Files files{folder};
  for (const auto& store : kept.stores) {
    try {
      codecNamed(store.name)->load(state, In(store.data, {}), files);
    } catch (const Bad& bad) {
      throw LineError(kept.file.toStdString() + " line " + std::to_string(store.line) +
                      ": store \"" + store.name.toStdString() + "\": " + bad.why);
    }
  }
}

// Writes nothing itself: it returns the text and the upload files still to be written, and the
// caller must put the files on disk before the text. Object keys come out sorted and compact JSON
// escapes line breaks in strings, so a record fills exactly one line and an unchanged state gives
// the same text.
Snapshot takeSnapshot(fake::FakeApiState& state, const StateFolder& folder, int port) {
  Snapshot out;
  Files files{folder, &out.newFiles};
  out.text = QJsonDocument(QJsonObject{{"format", kFormat}, {"version", kVersion}, {"port", port}})
                 .toJson(QJsonDocument::Compact) +
             '\n';
  for (const auto& codec : kStores) {
    out.text +=
        QJsonDocument(QJsonObject{{"store", codec.name}, {"data", codec.save(state, files)}})
            .toJson(QJsonDocument::Compact) +
        '\n';
  }
  return out;
}

// Leaves the old file or the new one under `path`, not a mixture. The temporary file lies in the
// same folder because rename cannot cross file systems. Its name is fixed, so two writers of one
// path must not run together; writeNow holds writing_ for that.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* why) {
  const QByteArray target = QFile::encodeName(path);
  const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".tmp"));
  // Reads errno, so it has to be called right after the failing step, before another call can
  // change the value.
  const auto failed = [&](const char* step) {
    if (why != nullptr) {
      *why = QStringLiteral("%1: %2 failed: %3")
                 .arg(path, QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
    }
    return false;
  };
  // Truncating clears what an earlier, interrupted try left behind. Mode 0600 keeps the file to
  // its owner, as the state holds passwords and session tokens.
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failed("open");
  // The fsync must come before the rename. Otherwise the new name could reach the disk ahead of
  // the data, and a power cut would leave an empty or partial state file.
  if (!writeAll(fd, bytes.constData(), bytes.size()) || ::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temporary.constData());
    // close and unlink may overwrite errno, so the cause of the failed write is put back for the
    // message.
    errno = saved;
    return failed("write");
  }
  if (::close(fd) != 0) return failed("close");
  if (::rename(temporary.constData(), target.constData()) != 0) return failed("rename");
  // A failure here comes after the rename: the new contents are already in place, but it is not
  // certain that they outlast a power cut.
  if (!syncFolderOf(path)) return failed("sync of the folder");
  return true;
}

// ----- StateKeeper -----

StateKeeper::StateKeeper(fake::FakeApiState& state, StateFolder folder, Options options)
    : state_(state), folder_(std::move(folder)), options_(std::move(options)) {}

// The observer captures this object, so it is taken off the state before the members go away. A
// change still waiting is not written here; a caller that wants it kept calls flush().
StateKeeper::~StateKeeper() {
  stop();
  state_.setChangeObserver({});
}

void StateKeeper::setPort(int port) {
  std::lock_guard lock(mutex_);
  port_ = port;
}

// The observer just sets a flag and wakes the thread, which keeps the changing call short. A
// change that arrives before the thread runs is not lost, because run() checks the flag before it
// sleeps.
void StateKeeper::start() {
  state_.setChangeObserver([this] {
    std::lock_guard lock(mutex_);
    changed_ = true;
    wake_.notify_all();
  });
  thread_ = std::thread([this] { run(); });
}

void StateKeeper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The flag is set under the mutex so the thread cannot miss it between testing and sleeping.
    // The join happens after the lock is released, since the thread needs that mutex to wake up.
    wake_.notify_all();
  }
  // Not joinable when start() was not called or an earlier stop() has joined it, so calling stop()
  // and then destroying the object works.
  if (thread_.joinable()) thread_.join();
}

void StateKeeper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return changed_ || stopping_; });
    if (stopping_) return;
    // More changes may follow at once (a burst of calls): one write for all.
    wake_.wait_for(lock, std::chrono::milliseconds(options_.coalesceMs),
                   [this] { return stopping_; });
    if (stopping_) return;
    // Cleared before the write, not after it. A change during the write sets the flag again and
    // leads to another round; clearing it afterwards would lose that change.
    changed_ = false;
    // Must be released here: writeNow locks mutex_ itself, and the observer would otherwise block
    // its caller for as long as the disk write takes.
    lock.unlock();
    QString why;
    if (!writeNow(&why)) say(QStringLiteral("cannot write the state: ") + why);
    lock.lock();
  }
}

// Writes on the calling thread and returns when done. The flag is cleared first because this write
// covers the changes made so far, which spares the thread a needless round.
bool StateKeeper::flush(QString* why) {
  {
    std::lock_guard lock(mutex_);
    changed_ = false;
  }
  return writeNow(why);
}

bool StateKeeper::writeNow(QString* why) {
  // Keeps the thread's write and a flush() apart, as they share the temporary file name and last_.
  // It is taken before mutex_, so code holding mutex_ must not call this method.
  std::lock_guard writing(writing_);
  int port = 0;
  {
    std::lock_guard lock(mutex_);
    port = port_;
  }
  Snapshot snapshot = takeSnapshot(state_, folder_, port);
  // Each upload's bytes are on disk before any state that names them.
  for (const auto& [path, bytes] : snapshot.newFiles) {
    // If a later step fails, the upload files written so far stay. The next snapshot finds them
    // with the right size and does not queue them again.
    if (!writeAtomically(path, bytes, why)) return false;
  }
  // A change signal does not always alter the saved text, as voice presence is not part of it.
  // Equal text means the file is already up to date.
  if (snapshot.text == last_) return true;
  if (!options_.holdWriteContaining.isEmpty() &&
      snapshot.text.contains(options_.holdWriteContaining)) {
    holdMidWrite(folder_.stateFile(), snapshot.text);
  }
  if (!writeAtomically(folder_.stateFile(), snapshot.text, why)) return false;
  // Remembered after a successful write only, so a failed one is not mistaken for done and the
  // next call tries again.
  last_ = std::move(snapshot.text);
  return true;
}

}  // namespace marlune::local
