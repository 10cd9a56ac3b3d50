// Control commands and the call record of the local server.
#include "fake_entry.h"
#include "local_server.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <memory>

namespace marlune::local {
namespace {

namespace pb = google::protobuf;

// Thrown by the helpers below when a command cannot be carried out. runControl catches it and puts
// the line number in front of `why`, so `why` itself names no line.
struct Bad {
  std::string why;
};

// "/marlune.ChatService/SendMessage" → its descriptor.
const pb::MethodDescriptor* methodOf(const std::string& path) {
  // The shortest path that passes has four characters, such as "/a/b": a leading slash and a
  // second one between service and method.
  if (path.size() < 4 || path[0] != '/' || path.find('/', 1) == std::string::npos) {
    return nullptr;
  }
  // Descriptor names have no leading slash and join service and method with a dot, so
  // "/marlune.ChatService/SendMessage" is looked up as "marlune.ChatService.SendMessage". Just the
  // first remaining slash is changed; the lookup gives null for a name the pool does not hold.
  std::string full = path.substr(1);
  full[full.find('/')] = '.';
  return pb::DescriptorPool::generated_pool()->FindMethodByName(full);
}

// Gives an empty message of a type known only at run time. The factory keeps the prototype; the
// copy made by New() belongs to the caller. Null when the factory has no prototype for the type.
std::unique_ptr<pb::Message> newMessage(const pb::Descriptor* type) {
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
  return std::unique_ptr<pb::Message>(prototype ? prototype->New() : nullptr);
}

// Reads a failing status from a name or a number. OK is in neither form: 0 is out of range and the
// table has no entry for it. A missing "code" becomes an empty name and is refused the same way.
grpc::StatusCode codeOf(const QJsonValue& v) {
  static const std::map<std::string, grpc::StatusCode> names = {
      {"CANCELLED", grpc::StatusCode::CANCELLED},
      {"UNKNOWN", grpc::StatusCode::UNKNOWN},
      {"INVALID_ARGUMENT", grpc::StatusCode::INVALID_ARGUMENT},
      {"DEADLINE_EXCEEDED", grpc::StatusCode::DEADLINE_EXCEEDED},
      {"NOT_FOUND", grpc::StatusCode::NOT_FOUND},
      {"ALREADY_EXISTS", grpc::StatusCode::ALREADY_EXISTS},
      {"PERMISSION_DENIED", grpc::StatusCode::PERMISSION_DENIED},
      {"RESOURCE_EXHAUSTED", grpc::StatusCode::RESOURCE_EXHAUSTED},
      {"FAILED_PRECONDITION", grpc::StatusCode::FAILED_PRECONDITION},
      {"ABORTED", grpc::StatusCode::ABORTED},
      {"OUT_OF_RANGE", grpc::StatusCode::OUT_OF_RANGE},
      {"UNIMPLEMENTED", grpc::StatusCode::UNIMPLEMENTED},
      {"INTERNAL", grpc::StatusCode::INTERNAL},
      {"UNAVAILABLE", grpc::StatusCode::UNAVAILABLE},
      {"DATA_LOSS", grpc::StatusCode::DATA_LOSS},
      {"UNAUTHENTICATED", grpc::StatusCode::UNAUTHENTICATED}};
  if (v.isDouble()) {
    // toInt gives -1 for a number that is not whole, so 14.5 fails the range check while 14
    // becomes UNAVAILABLE.
    const int n = v.toInt(-1);
    if (n < 1 || n > 16) throw Bad{"\"code\" must be a failing status, 1 to 16"};
    return static_cast<grpc::StatusCode>(n);
  }
  auto it = names.find(v.toString().toStdString());
  if (it == names.end())
    throw Bad{"\"code\" must be a status name such as \"UNAVAILABLE\" or 1 to 16"};
  return it->second;
}

// Missing, of another type and empty are one error here, so callers can use the result without a
// check of their own.
std::string text(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString() || v.toString().isEmpty()) {
    throw Bad{std::string("\"") + key + "\" must be a non-empty string"};
  }
  return v.toString().toStdString();
}

// The fallback serves an absent key alone; a key that is present with a bad value is an error.
// Fractions and values beyond int come out of toInt as -1 and are refused with the negatives.
int count(const QJsonObject& o, const char* key, int fallback) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined()) return fallback;
  if (!v.isDouble() || v.toInt(-1) < 0) {
    throw Bad{std::string("\"") + key + "\" must be a whole number of 0 or more"};
  }
  return v.toInt();
}

// With `stream` set, the method must also be a server stream, because push, end and fail_stream
// act on open streams. fail and delay accept unary methods too.
const pb::MethodDescriptor* knownMethod(const QJsonObject& o, bool stream) {
  const std::string path = text(o, "method");
  const pb::MethodDescriptor* m = methodOf(path);
  if (m == nullptr) {
    throw Bad{"unknown method \"" + path + "\" (the form is /marlune.Service/Method)"};
  }
  if (stream && !m->server_streaming()) throw Bad{"\"" + path + "\" is not a server stream"};
  return m;
}

// The open streams a command names: every field of "match" must equal the
// request's field of that name; "account" names the caller's account.
// A value naming an account by the seed's short name matches its id.
fake::StreamMatch matchOf(fake::FakeApiState& state, const QJsonObject& o) {
  const auto& aliases = state.extension<SeedAliases>();
  const QJsonValue v = o.value(QLatin1String("match"));
  if (!v.isUndefined() && !v.isObject()) throw Bad{"\"match\" must be an object"};
  std::map<std::string, std::string> wanted;
  // Without "match" this object is empty, `wanted` stays empty and the predicate accepts each open
  // stream of the method.
  const QJsonObject match = v.toObject();
  for (auto it = match.begin(); it != match.end(); ++it) {
    const QJsonValue value = it.value();
    std::string s;
    if (value.isString()) {
      s = value.toString().toStdString();
    } else if (value.isDouble()) {
      s = std::to_string(value.toInteger());
    } else if (value.isBool()) {
      s = value.toBool() ? "true" : "false";
    } else {
      throw Bad{"\"match\" values must be strings, numbers or booleans"};
    }
    // The alias is looked up for the value of each field, not just "account", so a request field
    // holding a user id can be matched by short name too. A value that is no alias is compared as
    // written.
    wanted[it.key().toStdString()] = aliases.idOf(s).value_or(s);
  }
  // Captured by copy, since `wanted` ends with this function while the predicate is still to be
  // called.
  return [wanted](const fake::StreamCaller& open) {
    for (const auto& [field, value] : wanted) {
      const std::string have =
          field == "account" ? open.account : fake::requestField(open.request, field);
      if (have != value) return false;
    }
    return true;
  };
}

// Carries out one command and returns its answer. Faults leave as Bad, and the arguments are
// checked before the state is touched, so a refused command changes nothing.
QJsonObject run(fake::FakeApiState& state, const QJsonObject& o) {
  const std::string command = text(o, "command");
  QJsonObject answer{{QStringLiteral("ok"), true}};
  if (command == "fail") {
    const pb::MethodDescriptor* m = knownMethod(o, false);
    const int times = count(o, "times", 1);
    fake::Scripted step;
    // Parsed before script() is called, so a bad "code" leaves no scripted step behind.
    step.code = codeOf(o.value(QLatin1String("code")));
    step.message = o.value(QLatin1String("message")).toString().toStdString();
    state.script("/" + m->service()->full_name() + "/" + m->name(), step, times);
  } else if (command == "delay") {
    const pb::MethodDescriptor* m = knownMethod(o, false);
    // Asked for by hand because count() would turn a missing "ms" into its fallback of 0, a delay
    // that does nothing.
    if (!o.contains(QLatin1String("ms"))) throw Bad{"missing \"ms\""};
    fake::Scripted step;
    step.delay = std::chrono::milliseconds(count(o, "ms", 0));
    state.script("/" + m->service()->full_name() + "/" + m->name(), step, count(o, "times", 1));
  } else if (command == "push") {
    const pb::MethodDescriptor* m = knownMethod(o, true);
    const QJsonValue itemValue = o.value(QLatin1String("item"));
    if (!itemValue.isObject()) throw Bad{"\"item\" must be an object (the item as protobuf JSON)"};
    auto item = newMessage(m->output_type());
    // The protobuf parser takes JSON as text, so the nested object is written out again. By
    // default it refuses fields the message type does not have, which catches a misspelt name.
    const QByteArray json = QJsonDocument(itemValue.toObject()).toJson(QJsonDocument::Compact);
    const auto parsed = pb::util::JsonStringToMessage(json.toStdString(), item.get());
    if (!parsed.ok()) {
      throw Bad{"\"item\" is not a " + m->output_type()->full_name() + ": " +
                parsed.message().as_string()};
    }
    // The item is published as wire bytes, and the number that comes back goes into the answer as
    // "streams", so a test can tell when its "match" found no stream.
    const int n = state.stream("/" + m->service()->full_name() + "/" + m->name())
                      .publish(matchOf(state, o), item->SerializeAsString());
    answer.insert(QStringLiteral("streams"), n);
  } else if (command == "end" || command == "fail_stream") {
    const pb::MethodDescriptor* m = knownMethod(o, true);
    // "end" keeps this OK status. "fail_stream" replaces it with one from codeOf, which cannot be
    // OK.
    grpc::Status status = grpc::Status::OK;
    if (command == "fail_stream") {
      status = grpc::Status(codeOf(o.value(QLatin1String("code"))),
                            o.value(QLatin1String("message")).toString().toStdString());
    }
    const int n = state.stream("/" + m->service()->full_name() + "/" + m->name())
                      .finishMatching(matchOf(state, o), status);
    answer.insert(QStringLiteral("streams"), n);
  } else {
    throw Bad{"unknown command \"" + command + "\" (fail, delay, push, end, fail_stream)"};
  }
  return answer;
}

// Field names whose values are never written to the record.
bool isSecretField(const std::string& name) {
  // A part is matched anywhere in the name, so "access_token" is caught by "token". The test is
  // case-sensitive and fits the lower-case names of .proto fields.
  for (const char* part : {"password", "token", "secret", "m1", "code", "proof"}) {
    if (name.find(part) != std::string::npos) return true;
  }
  return false;
}

// Overwrites secret text in place, going down into nested messages, so it needs a copy that nobody
// else uses. lineFor calls it on the message it has just parsed.
void redact(pb::Message& message) {
  const pb::Reflection* r = message.GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  // ListFields reports set fields only, so the record still shows whether a secret was sent at
  // all.
  r->ListFields(message, &fields);
  for (const pb::FieldDescriptor* f : fields) {
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (f->is_repeated()) {
        for (int i = 0; i < r->FieldSize(message, f); ++i) {
          redact(*r->MutableRepeatedMessage(&message, f, i));
        }
      } else {
        redact(*r->MutableMessage(&message, f));
      }
    } else if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING && isSecretField(f->name())) {
      if (f->is_repeated()) {
        for (int i = 0; i < r->FieldSize(message, f); ++i) {
          r->SetRepeatedString(&message, f, i, "<redacted>");
        }
      } else {
        r->SetString(&message, f, "<redacted>");
      }
    }
  }
}

}  // namespace

// Turns one command line into one compact JSON answer: "ok" and perhaps "streams" on success, or
// "error" alone. A bad line becomes an answer instead of an exception, so the caller can go on to
// the next line.
QByteArray runControl(fake::FakeApiState& state, const QByteArray& line, int lineNumber) {
  const QString where = QStringLiteral("line %1: ").arg(lineNumber);
  QJsonObject answer;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError) {
    // The parser's offset counts from 0 and the column shown from 1.
    answer.insert(QStringLiteral("error"), where + QStringLiteral("not JSON (%1 at column %2)")
                                                       .arg(error.errorString())
                                                       .arg(error.offset + 1));
  } else if (!doc.isObject()) {
    answer.insert(QStringLiteral("error"), where + QStringLiteral("not a JSON object"));
  } else {
    try {
      answer = run(state, doc.object());
    } catch (const Bad& bad) {
      answer = QJsonObject{{QStringLiteral("error"), where + QString::fromStdString(bad.why)}};
    }
  }
  return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

CallRecord::CallRecord(const QString& path) : file_(path) {
  // Append keeps what the file already holds.
  file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void CallRecord::write(const fake::RecordedCall& call) {
  // The line is built before the lock is taken, so parsing does not hold up other calls. Two lines
  // may therefore land slightly out of order by their "time".
  const QByteArray line = lineFor(call) + '\n';
  std::lock_guard lock(mutex_);
  file_.write(line);
  // Flushed per call so that a reader of the file sees the call without waiting for the buffer to
  // fill.
  file_.flush();
}

QByteArray CallRecord::lineFor(const fake::RecordedCall& call) {
  QJsonObject o;
  o.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
  o.insert(QStringLiteral("method"), QString::fromStdString(call.method));
  o.insert(QStringLiteral("account"),
           call.account ? QJsonValue(QString::fromStdString(*call.account)) : QJsonValue());
  // Stays null when the method is unknown or the bytes do not parse as its input type; the call is
  // recorded either way.
  QJsonValue request;
  if (const pb::MethodDescriptor* m = methodOf(call.method)) {
    auto message = newMessage(m->input_type());
    if (message && message->ParseFromString(call.requestBytes)) {
      // Must come before the message is printed, or the secrets would reach the record.
      redact(*message);
      std::string json;
      pb::util::JsonPrintOptions options;
      // Keeps names as the .proto spells them, such as "channel_id", where the default would print
      // "channelId".
      options.preserve_proto_field_names = true;
      if (pb::util::MessageToJsonString(*message, &json, options).ok()) {
        // Parsed back so that the request is nested in the line as an object and not as a quoted
        // string.
        request = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
      }
    }
  }
  o.insert(QStringLiteral("request"), request);
  QJsonArray names;
  // Metadata may repeat a key. upper_bound jumps past all entries of the current one, so each name
  // is listed once; the values are left out of the record.
  for (auto it = call.metadata.begin(); it != call.metadata.end();
       it = call.metadata.upper_bound(it->first)) {
    names.append(QString::fromStdString(it->first));
  }
  o.insert(QStringLiteral("metadata"), names);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace marlune::local
