/*
 * Carries out GrpcClient's templated calls and turns Qt values into protobuf request fields. For a
 * unary call the request goes into a shared exchange, attemptOf() ties that exchange to a stub
 * method as an attempt that can be run again, and refreshingAttempt() or runUnary() runs it; a
 * reply that is wanted is then taken from the same exchange. Streams use no exchange and hand
 * ServerStream a start function instead. Both routes take their stub from the per-service slots
 * behind stub().
 */
#pragma once

// What the operation files of GrpcClient share: the typed unary calls and
// streams on the generated clients, and the conversions between client
// values and request fields (reply fields: core/models/wire_values.h). Each operation file includes
// this and the generated clients (`marlune/*.grpc.pb.h`) of its own services only.
//
// Most operations have one shape: build the request, call, convert the reply:
//   ::marlune::GetServerRequest request;
//   request.set_server_id(opsupport::text(serverId));
//   return converted<::marlune::ServerService>(&ServerApi::GetServer, std::move(request),
//                                              models::convertServer);

#include "core/services/api/grpc_call.h"
#include "core/services/api/grpc_client.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace marlune::api {

namespace opsupport {

// A text field of a request.
inline std::string text(const QString& value) {
  return value.toStdString();
}

// A bytes field of a request, byte for byte.
inline std::string bytes(const QByteArray& value) {
  // The explicit length keeps zero bytes: 41 00 42 becomes a string of size 3, where a bare char
  // pointer would end it after the first byte.
  return std::string(value.constData(), static_cast<std::size_t>(value.size()));
}

// Appends every text to a repeated text field.
template <typename Field>
void addTexts(Field* field, const QStringList& texts) {
  for (const QString& value : texts) {
    field->Add(text(value));
  }
}

// Every item of a repeated field, converted, in order.
template <typename Out, typename In, typename Convert>
QList<Out> convertAll(const In& list, Convert convert) {
  QList<Out> out;
  out.reserve(static_cast<qsizetype>(list.size()));
  for (const auto& item : list) {
    out.append(convert(item));
  }
  return out;
}

// Awaits a reply and stores it, for the typed withAutoRefresh.
template <typename Resp>
QCoro::Task<> storeReply(QCoro::Task<Resp> call, std::shared_ptr<std::optional<Resp>> out) {
  *out = co_await call;
}

}  // namespace opsupport

// A service's stub is made on first use and then reused from its slot. The slot is a
// shared_ptr<void> made from a shared_ptr to the real stub type, so it still destroys the stub
// properly. The cast back is valid because the slot's key is that same service type.
template <typename Service>
typename Service::Stub& GrpcClient::stub() {
  std::shared_ptr<void>& slot = stubSlot(std::type_index(typeid(Service)));
  if (!slot) {
    slot = std::shared_ptr<typename Service::Stub>(Service::NewStub(channelInterface()));
  }
  return *static_cast<typename Service::Stub*>(slot.get());
}

// Adapts a typed call to the untyped overload, whose task carries no value: a run stores its reply
// in a shared optional, which is moved out at the end. A failure leaves through the co_await, so
// the optional is read only after a normal finish.
template <typename Resp>
QCoro::Task<Resp> GrpcClient::withAutoRefresh(std::function<QCoro::Task<Resp>(CallOptions)> open) {
  auto reply = std::make_shared<std::optional<Resp>>();
  auto run = withAutoRefresh([open = std::move(open), reply](CallOptions options) {
    return opsupport::storeReply(open(std::move(options)), reply);
  });
  co_await run;
  co_return std::move(**reply);
}

// The attempt shares ownership of the exchange while its start function holds a raw pointer into
// it, so the two must stay together: gRPC uses these buffer addresses until the call is done.
template <typename Service, typename Api, typename Req, typename Resp>
detail::UnaryAttempt GrpcClient::attemptOf(
    UnaryMethod<Api, Req, Resp> method,
    const std::shared_ptr<detail::UnaryExchange<Req, Resp>>& exchange) {
  auto* client = &stub<Service>();
  return detail::UnaryAttempt{
      exchange, [client, method, buffers = exchange.get()](grpc::ClientContext* context,
                                                           std::function<void(grpc::Status)> done) {
        // A repeated attempt reuses these buffers, so an earlier run's reply is cleared first; the
        // request stays as it was.
        buffers->response.Clear();
        (client->async()->*method)(context, &buffers->request, &buffers->response, std::move(done));
      }};
}

// Req is deduced from the method alone; type_identity_t keeps the request argument out of
// deduction, so a braced or convertible value also works.
template <typename Service, typename Api, typename Req, typename Resp>
QCoro::Task<Resp> GrpcClient::refreshingCall(UnaryMethod<Api, Req, Resp> method,
                                             std::type_identity_t<Req> request,
                                             std::optional<std::chrono::milliseconds> timeout) {
  auto exchange = std::make_shared<detail::UnaryExchange<Req, Resp>>();
  exchange->request = std::move(request);
  auto run = refreshingAttempt(attemptOf<Service>(method, exchange), timeout);
  co_await run;
  co_return std::move(exchange->response);
}

template <typename Service, typename Api, typename Req, typename Resp>
QCoro::Task<Resp> GrpcClient::singleCall(UnaryMethod<Api, Req, Resp> method,
                                         std::type_identity_t<Req> request, CallOptions options) {
  auto exchange = std::make_shared<detail::UnaryExchange<Req, Resp>>();
  exchange->request = std::move(request);
  auto run = runUnary(calls_, attemptOf<Service>(method, exchange), std::move(options));
  co_await run;
  co_return std::move(exchange->response);
}

// The conversion runs after the call has succeeded and sees the reply as const. Its result must
// own its data, because the exchange can go away with this coroutine.
template <typename Service, typename Api, typename Req, typename Resp, typename Convert>
requires std::invocable<Convert&, const Resp&>
    QCoro::Task<std::invoke_result_t<Convert&, const Resp&>> GrpcClient::converted(
        UnaryMethod<Api, Req, Resp> method, std::type_identity_t<Req> request, Convert convert,
        std::optional<std::chrono::milliseconds> timeout) {
  auto exchange = std::make_shared<detail::UnaryExchange<Req, Resp>>();
  exchange->request = std::move(request);
  auto run = refreshingAttempt(attemptOf<Service>(method, exchange), timeout);
  co_await run;
  co_return convert(std::as_const(exchange->response));
}

// Not a coroutine: the task of refreshingAttempt() is returned directly. The local exchange
// pointer ends here, so the attempt's own share keeps the buffers alive. The reply's content is
// dropped.
template <typename Service, typename Api, typename Req, typename Resp>
QCoro::Task<> GrpcClient::acknowledged(UnaryMethod<Api, Req, Resp> method,
                                       std::type_identity_t<Req> request,
                                       std::optional<std::chrono::milliseconds> timeout) {
  auto exchange = std::make_shared<detail::UnaryExchange<Req, Resp>>();
  exchange->request = std::move(request);
  return refreshingAttempt(attemptOf<Service>(method, exchange), timeout);
}

template <typename Service, typename Api, typename Req, typename Item>
std::unique_ptr<ServerStream<Item>> GrpcClient::openStream(
    StreamMethod<Api, Req, Item> method, std::type_identity_t<Req> request,
    typename ServerStream<Item>::OnItem onItem, typename ServerStream<Item>::OnDone onDone) {
  return ServerStream<Item>::template open<Req>(
      calls_,
      [client = &stub<Service>(), method](grpc::ClientContext* c, const Req* q,
                                          grpc::ClientReadReactor<Item>* r) {
        (client->async()->*method)(c, q, r);
      },
      std::move(request), authOptions(), std::move(onItem), std::move(onDone));
}

// Wraps the item callback and forwards to the overload above. With an empty callback an item is
// skipped before conversion, so no work is spent on it.
template <typename Service, typename Api, typename Req, typename Item, typename Model>
std::unique_ptr<ServerStream<Item>> GrpcClient::openStream(
    StreamMethod<Api, Req, Item> method, std::type_identity_t<Req> request,
    Model (*convert)(const Item&), std::type_identity_t<std::function<void(const Model&)>> onItem,
    typename ServerStream<Item>::OnDone onDone) {
  auto deliver = [convert, onItem = std::move(onItem)](const Item& item) {
    if (onItem) {
      onItem(convert(item));
    }
  };
  return openStream<Service>(method, std::move(request), std::move(deliver), std::move(onDone));
}

}  // namespace marlune::api
