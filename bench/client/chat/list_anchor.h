#pragma once

// The yardstick of the message list benchmarks: a stock Qt Quick ListView in
// a window of its own, bottom to top with reused items and the message list's
// cache buffer, over a plain model of the same rows (author, time text and
// the body as the bubble's rich text). Its delegate is a plain chat row: an
// avatar circle, the author and the time, and the wrapped rich-text body.
// Frames are timed as the message list's are: the change, update(), the
// frame's swap.

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace marlune::bench {

// The CPU time of the calling thread in ms: what a frame cost, apart from
// the time the machine's load kept the thread waiting.
inline double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct AnchorRow {
  QString author;
  QString time;
  QString body;  // rich text
};

// Rows newest first, as the message list's model holds them.
class AnchorRows : public QAbstractListModel {
 public:
  enum Role { authorRole = Qt::UserRole + 1, timeRole, bodyRole };
  explicit AnchorRows(QList<AnchorRow> rows = {}) : rows_(std::move(rows)) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const AnchorRow& r = rows_[index.row()];
    switch (role) {
      case authorRole:
        return r.author;
      case timeRole:
        return r.time;
      case bodyRole:
        return r.body;
      default:
        return {};
    }
  }
  QHash<int, QByteArray> roleNames() const override {
    return {{authorRole, "author"}, {timeRole, "time"}, {bodyRole, "body"}};
  }
  // A new newest row; past `limit` rows the oldest goes, as the list trims.
  void arrive(AnchorRow row, int limit) {
    beginInsertRows({}, 0, 0);
    rows_.prepend(std::move(row));
    endInsertRows();
    if (rows_.size() > limit) {
      const int last = static_cast<int>(rows_.size()) - 1;
      beginRemoveRows({}, last, last);
      rows_.removeLast();
      endRemoveRows();
    }
  }

 private:
  QList<AnchorRow> rows_;
};

// The window of the stock list, `rows` shown once set.
class AnchorView {
 public:
  AnchorView() {
    QQmlComponent component(&engine_);
    component.setData(R"(
import QtQuick
Window {
  width: 640; height: 760; visible: true; color: "white"
  property var rows: null
  property alias view: view
  ListView {
    id: view
    anchors.fill: parent
    clip: true
    verticalLayoutDirection: ListView.BottomToTop
    boundsBehavior: Flickable.StopAtBounds
    reuseItems: true
    cacheBuffer: 400
    model: rows
    delegate: Item {
      id: row
      required property string author
      required property string time
      required property string body
      width: ListView.view.width
      height: column.implicitHeight + 18
      Rectangle { x: 16; y: 16; width: 40; height: 40; radius: 20; color: "#c8d0f0" }
      Column {
        id: column
        x: 68; y: 16; width: row.width - 84; spacing: 4
        Row {
          spacing: 8
          Text { text: row.author; font.pixelSize: 14; font.weight: 700 }
          Text { text: row.time; font.pixelSize: 11; color: "#606060" }
        }
        Text {
          width: column.width; text: row.body; textFormat: Text.RichText
          wrapMode: Text.Wrap; font.pixelSize: 14
        }
      }
    }
  }
})",
                      QUrl(QStringLiteral("qrc:/bench_list_anchor.qml")));
    root_.reset(component.create());
    if (!root_) throw std::runtime_error(component.errorString().toStdString());
    window_ = qobject_cast<QQuickWindow*>(root_.get());
    QObject::connect(window_, &QQuickWindow::frameSwapped, window_, [this] { ++swapped_; });
    if (!waitFor([&] { return swapped_ > 0; })) throw std::runtime_error("no anchor frame");
    view_ = root_->property("view").value<QQuickItem*>();
  }
  ~AnchorView() {
    root_.reset();
    QCoreApplication::processEvents();
  }
  AnchorView(const AnchorView&) = delete;
  AnchorView& operator=(const AnchorView&) = delete;

  QQuickItem* view() const { return view_; }
  void setRows(AnchorRows* rows) {
    root_->setProperty("rows", QVariant::fromValue(static_cast<QObject*>(rows)));
  }
  // The time from `change` to the swap of the frame that follows it.
  // The thread's CPU time of it is `cpuMs` afterwards.
  double frameAfter(const std::function<void()>& change) {
    const int before = swapped_;
    const double cpu = threadCpuMs();
    QElapsedTimer t;
    t.start();
    change();
    window_->update();
    if (!waitFor([&] { return swapped_ > before; }, 10'000)) {
      throw std::runtime_error("no anchor frame");
    }
    cpuMs = threadCpuMs() - cpu;
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
  }
  double cpuMs = 0;

 private:
  bool waitFor(const std::function<bool()>& done, int ms = 60'000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
  }

  QQmlEngine engine_;
  std::unique_ptr<QObject> root_;
  QQuickWindow* window_ = nullptr;
  QQuickItem* view_ = nullptr;
  int swapped_ = 0;
};

}  // namespace marlune::bench
