#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <vector>

namespace marlune::voice::test {

// A UDP echo server on a loopback address, on the test's own event loop. The
// n-th datagram is answered after replyDelaysMs[n] ms (none when negative or
// past the list); `shape` may change the reply (cut it short, pad it).
class UdpEchoServer {
 public:
  explicit UdpEchoServer(std::vector<int> replyDelaysMs,
                         QHostAddress address = QHostAddress(QHostAddress::LocalHost))
      : delays_(std::move(replyDelaysMs)) {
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
        QTimer::singleShot(delays_[index], Qt::PreciseTimer, &socket_,
                           [this, reply, to, port] { socket_.writeDatagram(reply, to, port); });
      }
    });
  }

  bool bound() const { return bound_; }
  quint16 port() const { return socket_.localPort(); }
  std::size_t received() const { return received_; }

  std::function<QByteArray(const QByteArray&)> shape;

 private:
  std::vector<int> delays_;
  QUdpSocket socket_;
  bool bound_ = false;
  std::size_t received_ = 0;
};

}  // namespace marlune::voice::test
