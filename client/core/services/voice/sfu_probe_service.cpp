/*
 * Measures the round trip to each offered voice server over UDP and picks the fastest. probe
 * starts one probeOne per endpoint; each resolves its address, opens its own socket and sends up
 * to two datagrams one after the other. A reply is matched by its first twelve bytes to the waiter
 * stored under them, and the attempt ends with that arrival or with the time-out. The results keep
 * the order of the endpoints, which selectBest and pickedLine rely on when they pair the two lists
 * by index.
 */
#include "core/services/voice/sfu_probe_service.h"

#include "core/services/api/completion.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QUdpSocket>

#include <map>
#include <memory>
#include <utility>

namespace marlune::voice {
namespace {

using api::Completion;

constexpr char kProbeTag[] = "MRLN-P";

// Needed because toInt also accepts a sign or surrounding spaces, so "+80" would otherwise pass as
// a port.
bool isDecimal(const QString& text) {
  if (text.isEmpty()) {
    return false;
  }
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      return false;
    }
  }
  return true;
}

// The first address of `host`: a literal at once, else through a lookup.
QCoro::Task<std::optional<QHostAddress>> resolveFirst(QString host) {
  QHostAddress literal;
  if (literal.setAddress(host)) {
    co_return literal;
  }
  // Bridges the lookup's callback to the coroutine: the callback completes it, with none on an
  // error or an empty address list, and the wait below resumes.
  Completion<std::optional<QHostAddress>> done;
  QObject context;  // drops the lookup's callback if this frame goes first
  QHostInfo::lookupHost(host, &context, [done](const QHostInfo& info) mutable {
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
      done.complete(std::nullopt);
    } else {
      done.complete(info.addresses().constFirst());
    }
  });
  auto wait = done.wait();
  co_return co_await wait;
}

// Elapsed nanoseconds at the moment the matching reply came in; nothing on a time-out.
using Arrival = std::optional<qint64>;

}  // namespace

// For "[::1]:443" the bracket closes at index 4, so the host is "::1" and the port text starts at
// index 6. Without brackets the last colon splits, so "::1:443" gives the same pair.
std::optional<HostPort> parseHostPort(const QString& address) {
  QString host;
  QString port;
  if (address.startsWith(QLatin1Char('['))) {
    const qsizetype close = address.indexOf(QLatin1Char(']'));
    if (close < 0) {
      return std::nullopt;
    }
    host = address.mid(1, close - 1);
    // The character after "]" (the colon) is skipped unchecked.
    port = address.mid(close + 2);
  } else {
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
      return std::nullopt;
    }
    host = address.left(colon);
    port = address.mid(colon + 1);
  }
  // At most five digits keep the value within int: 99999 still converts and is then refused by the
  // range check. Leading zeros pass, so "00080" is port 80.
  if (!isDecimal(port) || port.size() > 5) {
    return std::nullopt;
  }
  const int value = port.toInt();
  if (value < 1 || value > 65535) {
    return std::nullopt;
  }
  return HostPort{host, static_cast<std::uint16_t>(value)};
}

SfuProbeService::SfuProbeService(Scheduler& scheduler, QRandomGenerator* random, Clock clock)
    : scheduler_(scheduler),
      random_(random != nullptr ? random : QRandomGenerator::system()),
      clock_(clock ? std::move(clock) : Clock([] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
      })) {}

QByteArray SfuProbeService::makeDatagram() {
  // The explicit length leaves out the literal's terminating null. Six tag bytes and six random
  // ones make the kDatagramSize of 12 that the send and receive checks count on.
  QByteArray datagram(kProbeTag, 6);
  for (int i = 0; i < 6; ++i) {
    datagram.append(static_cast<char>(random_->bounded(256)));
  }
  return datagram;
}

QCoro::Task<std::vector<SfuProbeResult>> SfuProbeService::probe(
    std::vector<::marlune::SfuEndpoint> endpoints) {
  // Tasks start at once, so every endpoint is measured at the same time.
  std::vector<QCoro::Task<SfuProbeResult>> running;
  running.reserve(endpoints.size());
  for (const auto& endpoint : endpoints) {
    running.push_back(probeOne(endpoint));
  }
  std::vector<SfuProbeResult> results;
  results.reserve(running.size());
  // Awaiting in order only collects: the probes already run side by side, so the total time is
  // about that of the slowest one.
  for (auto& task : running) {
    results.push_back(co_await task);
  }
  co_return results;
}

// The endpoint is taken by value because the coroutine outlives the loop step that passed it. With
// both attempts lost, the probing after the lookup takes about 2 × 400 = 800 ms.
QCoro::Task<SfuProbeResult> SfuProbeService::probeOne(::marlune::SfuEndpoint endpoint) {
  if (endpoint.health_addr().empty()) {
    co_return SfuProbeResult{};
  }
  const std::optional<HostPort> target =
      parseHostPort(QString::fromStdString(endpoint.health_addr()));
  if (!target) {
    co_return SfuProbeResult{};
  }
  auto resolving = resolveFirst(target->host);
  const std::optional<QHostAddress> address = co_await resolving;
  if (!address) {
    co_return SfuProbeResult{};
  }

  // Waiters by the hex of their datagram; declared before the socket so that
  // the socket (and its listener) goes first.
  std::map<QByteArray, Completion<Arrival>> pending;
  std::chrono::nanoseconds sentAt{0};
  QUdpSocket socket;
  // The socket must be of the target's address family; port 0 lets the system choose a free local
  // port.
  const bool v6 = address->protocol() == QAbstractSocket::IPv6Protocol;
  if (!socket.bind(v6 ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(QHostAddress::AnyIPv4),
                   0)) {
    co_return SfuProbeResult{};
  }
  Scheduler& scheduler = scheduler_;
  QObject::connect(&socket, &QUdpSocket::readyRead, &socket,
                   [this, &socket, &pending, &sentAt, &scheduler] {
                     // Drains the whole queue, because readyRead is not emitted again for
                     // datagrams left unread.
                     while (socket.hasPendingDatagrams()) {
                       const QByteArray data = socket.receiveDatagram().data();
                       ++read_;
                       if (data.size() < kDatagramSize) {
                         continue;
                       }
                       // Bytes beyond the twelfth are ignored. An unknown key is a stray, repeated
                       // or late reply, since a waiter is removed once it is answered or timed
                       // out.
                       auto it = pending.find(data.left(kDatagramSize).toHex());
                       if (it == pending.end()) {
                         continue;
                       }
                       Completion<Arrival> waiter = it->second;
                       pending.erase(it);
                       // Taken here and not after the resume, so the scheduler's delay does not
                       // count towards the round trip.
                       const qint64 at = (clock_() - sentAt).count();
                       // Resumed outside the socket's own signal: the probe may close it.
                       scheduler.schedule(0, [waiter, at]() mutable { waiter.complete(at); });
                     }
                   });

  SfuProbeResult result;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const QByteArray datagram = makeDatagram();
    const QByteArray key = datagram.toHex();
    Completion<Arrival> waiter;
    // Registered before sending, so that a reply always finds its waiter.
    pending.emplace(key, waiter);
    sentAt = clock_();
    if (socket.writeDatagram(datagram, *address, target->port) != kDatagramSize) {
      // A datagram that cannot be sent counts as lost.
      pending.erase(key);
      continue;
    }
    ++sent_;
    const Scheduler::TimerId timeout = scheduler_.schedule(
        kAttemptTimeoutMs, [waiter]() mutable { waiter.complete(std::nullopt); });
    auto wait = waiter.wait();
    const Arrival arrival = co_await wait;
    // The reply won the race, or the timer has already fired; either way no timer stays behind for
    // this attempt.
    scheduler_.cancel(timeout);
    if (!arrival) {
      pending.erase(key);
      continue;
    }
    // Nanoseconds to whole microseconds: 12345678 becomes 12345. The smaller of the two attempts
    // is kept.
    const std::chrono::microseconds elapsed(*arrival / 1000);
    result.reachable = true;
    if (elapsed < result.rtt) {
      result.rtt = elapsed;
    }
    // Below 200 ms a second attempt is skipped. A first result of 250 ms leads to another try, and
    // a lost second one leaves the 250 ms standing.
    if (elapsed < kGoodEnough) {
      break;
    }
  }
  socket.close();
  co_return result;
}

::marlune::SfuEndpoint SfuProbeService::selectBest(
    const std::vector<::marlune::SfuEndpoint>& endpoints,
    const std::vector<SfuProbeResult>& results) {
  if (endpoints.empty()) {
    return {};
  }
  if (endpoints.size() == 1) {
    return endpoints.front();
  }
  std::chrono::microseconds best = kUnreachableRtt;
  const ::marlune::SfuEndpoint* choice = nullptr;
  for (std::size_t i = 0; i < endpoints.size() && i < results.size(); ++i) {
    // The strict comparison keeps the earlier endpoint on a tie: times of 30, 12 and 12 ms choose
    // the second.
    if (results[i].reachable && results[i].rtt < best) {
      best = results[i].rtt;
      choice = &endpoints[i];
    }
  }
  return choice != nullptr ? *choice : endpoints.front();
}

QString SfuProbeService::pickedLine(const ::marlune::SfuEndpoint& chosen,
                                    const std::vector<::marlune::SfuEndpoint>& endpoints,
                                    const std::vector<SfuProbeResult>& results) {
  QStringList entries;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    // An endpoint without a result is shown like an unreachable one, as 3600000ms. Division drops
    // the fraction, so 12999 microseconds print as 12ms.
    const std::chrono::microseconds rtt = i < results.size() ? results[i].rtt : kUnreachableRtt;
    entries.append(QStringLiteral("%1=%2ms")
                       .arg(QString::fromStdString(endpoints[i].id()))
                       .arg(static_cast<qint64>(rtt.count() / 1000)));
  }
  return QStringLiteral("SFU probe picked ") + QString::fromStdString(chosen.id()) +
         QStringLiteral(" from ") + entries.join(QStringLiteral(", "));
}

}  // namespace marlune::voice
