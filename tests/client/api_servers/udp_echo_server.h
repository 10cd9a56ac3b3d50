#pragma once

#include "core/utils/scheduler.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <functional>
#include <vector>

namespace marlune::voice::test {

// A UDP echo server on a loopback address, on the test's own event loop. The
// n-th datagram is answered replyDelaysMs[n] ms later on `scheduler` (none
// when negative or past the list), so a test that drives a FakeScheduler
// decides when every reply goes out; `shape` may change the reply (cut it
// short, pad it).
class UdpEchoServer {
 public:
  UdpEchoServer(Scheduler& scheduler, std::vector<int> replyDelaysMs,
                QHostAddress address = QHostAddress(QHostAddress::LocalHost))
      : scheduler_(scheduler), delays_(std::move(replyDelaysMs)) {
    bound_ = socket_.bind(address, 0);
    QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] {
      while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        const std::size_t index = received_++;
        if (index >= delays_.size() || delays_[index] < 0) {
          continue;
        }
        const QByteArray reply = shape ? shape(datagram.data()) : datagram.data();
        const QHostAddress to = datagram.senderAddress();
        const quint16 port = static_cast<quint16>(datagram.senderPort());
        timers_.push_back(scheduler_.schedule(delays_[index], [this, reply, to, port] {
          socket_.writeDatagram(reply, to, port);
          ++written_;
        }));
      }
    });
  }
  ~UdpEchoServer() {
    for (const Scheduler::TimerId id : timers_) {
      scheduler_.cancel(id);
    }
  }
  UdpEchoServer(const UdpEchoServer&) = delete;
  UdpEchoServer& operator=(const UdpEchoServer&) = delete;

  bool bound() const { return bound_; }
  quint16 port() const { return socket_.localPort(); }
  std::size_t received() const { return received_; }
  std::size_t written() const { return written_; }

  std::function<QByteArray(const QByteArray&)> shape;

 private:
  Scheduler& scheduler_;
  std::vector<int> delays_;
  QUdpSocket socket_;
  bool bound_ = false;
  std::size_t received_ = 0;
  std::size_t written_ = 0;
  std::vector<Scheduler::TimerId> timers_;
};

}  // namespace marlune::voice::test
