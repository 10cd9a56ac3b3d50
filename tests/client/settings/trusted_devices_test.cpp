/*
 * Drives TrustedDevicesNotifier through loads, failures and overlapping reloads, and checks its
 * phase, error text and row model after each. The fetch handed to the notifier appends a HeldFetch
 * and returns a coroutine that waits on it, so nothing finishes until the test says so. A test
 * calls reload() first and then answer() or fail() with that call's number, counted from 0. The
 * last test works without the fixture, because it destroys the notifier before its fetch is
 * answered.
 */
#include "features/settings/state/trusted_devices.h"
#include "core/services/api/completion.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>
#include <stdexcept>
#include <vector>

namespace marlune {
namespace {

using Devices = QList<models::TrustedDeviceInfo>;

// One fetch the test answers by hand.
struct HeldFetch {
  // Serves only as the wake-up; its bool is ignored. The other two fields must be set before it
  // completes.
  api::Completion<bool> done;
  Devices devices;
  QString failure;  // thrown when set
};

// Takes the pointer by value, so the coroutine frame keeps the fetch alive while it is suspended.
QCoro::Task<Devices> waitFor(std::shared_ptr<HeldFetch> held) {
  auto answered = held->done.wait();
  co_await answered;
  if (!held->failure.isEmpty()) {
    throw std::runtime_error(held->failure.toStdString());
  }
  co_return held->devices;
}

// Fixed UTC dates make the expiry exact: 1 December plus 30 days is 31 December, 08:00.
models::TrustedDeviceInfo device(const QString& id, const QString& name = {}) {
  models::TrustedDeviceInfo d;
  d.id = id;
  d.deviceName = name;
  d.lastUsedAt = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
  d.expiresAt = d.lastUsedAt.addDays(30);
  return d;
}

class TrustedDevicesTest : public ::testing::Test {
 protected:
  TrustedDevicesNotifier::Fetch fetch() {
    return [this] {
      fetches.push_back(std::make_shared<HeldFetch>());
      return waitFor(fetches.back());
    };
  }
  // The list is stored before completing, because the resumed coroutine reads it. Running the
  // events lets the notifier take the answer before this returns. A call number not yet issued
  // makes at() throw.
  void answer(size_t call, Devices devices) {
    fetches.at(call)->devices = std::move(devices);
    fetches.at(call)->done.complete(true);
    QCoreApplication::processEvents();
  }
  void fail(size_t call, const QString& failure) {
    fetches.at(call)->failure = failure;
    fetches.at(call)->done.complete(true);
    QCoreApplication::processEvents();
  }
  QStringList ids() const {
    QStringList out;
    const auto& model = notifier->deviceModel();
    for (int row = 0; row < model.rowCount(); ++row) {
      out.append(model.index(row).data(model.roleOf("deviceId")).toString());
    }
    return out;
  }

  // Declared before the notifier, so the list its fetch writes to outlives it.
  std::vector<std::shared_ptr<HeldFetch>> fetches;
  std::unique_ptr<TrustedDevicesNotifier> notifier =
      std::make_unique<TrustedDevicesNotifier>(fetch());
  // Checks the model's signals and indexes on each change and aborts on an inconsistency. It is
  // destroyed before the notifier that owns the model.
  QAbstractItemModelTester tester{notifier->devices(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TrustedDevicesTest, EachReloadReachesTheListByRows) {
  EXPECT_EQ(notifier->state().phase, "loading");
  notifier->reload();
  answer(0, {device("d1", "Laptop"), device("d2")});
  EXPECT_EQ(notifier->state().phase, "done");
  EXPECT_EQ(notifier->state().count(), 2);
  EXPECT_EQ(ids(), (QStringList{"d1", "d2"}));
  const auto& model = notifier->deviceModel();
  EXPECT_EQ(model.index(0).data(model.roleOf("deviceName")).toString(), "Laptop");
  EXPECT_EQ(model.index(0).data(model.roleOf("expiresAt")).toDateTime(),
            QDateTime(QDate(2026, 12, 31), QTime(8, 0), Qt::UTC));

  // A reload keeps the rows on show; its answer removes only the row that went.
  QSignalSpy removed(notifier->devices(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(notifier->devices(), &QAbstractItemModel::modelReset);
  QSignalSpy inserted(notifier->devices(), &QAbstractItemModel::rowsInserted);
  notifier->reload();
  EXPECT_EQ(notifier->state().phase, "loading");
  EXPECT_EQ(ids(), (QStringList{"d1", "d2"}));
  answer(1, {device("d2")});
  EXPECT_EQ(notifier->state().phase, "done");
  EXPECT_EQ(ids(), QStringList{"d2"});
  ASSERT_EQ(removed.size(), 1);
  // Arguments 1 and 2 are the first and last removed row: both 0, so just d1's row went.
  EXPECT_EQ(removed[0][1].toInt(), 0);
  EXPECT_EQ(removed[0][2].toInt(), 0);
  EXPECT_EQ(inserted.size(), 0);
  EXPECT_EQ(reset.size(), 0);
}

TEST_F(TrustedDevicesTest, AFailureShowsItsTextAndKeepsTheLastList) {
  notifier->reload();
  answer(0, {device("d1")});
  notifier->reload();
  fail(1, "unavailable");
  EXPECT_EQ(notifier->state().phase, "failed");
  EXPECT_EQ(notifier->state().error, "unavailable");
  // The failed reload leaves the rows of the last good answer in place.
  EXPECT_EQ(ids(), QStringList{"d1"});
  notifier->reload();  // retry
  EXPECT_EQ(notifier->state().phase, "loading");
  EXPECT_TRUE(notifier->state().error.isEmpty());
  answer(2, {});
  EXPECT_EQ(notifier->state().phase, "done");
  EXPECT_TRUE(ids().isEmpty());
}

TEST_F(TrustedDevicesTest, OnlyTheNewestReloadIsKept) {
  notifier->reload();
  notifier->reload();
  // Answered in reverse: call 1 is the newest and is kept, and the late answer to call 0 must not
  // replace it.
  answer(1, {device("new")});
  answer(0, {device("old")});
  EXPECT_EQ(notifier->state().phase, "done");
  EXPECT_EQ(ids(), QStringList{"new"});
  notifier->reload();
  fail(2, "late");  // a failure overtaken by nothing is shown
  notifier->reload();
  answer(3, {device("new")});
  EXPECT_EQ(notifier->state().phase, "done");
}

TEST(TrustedDevices, AnAnswerAfterTheNotifierWentResumesNothing) {
  auto held = std::make_shared<HeldFetch>();
  int resumed = 0;
  // The lambda and the test each hold the fetch, so it can still be completed once the notifier is
  // gone. The counter rises when the fetch is called, so one reload() gives 1.
  auto notifier = std::make_unique<TrustedDevicesNotifier>([held, &resumed] {
    ++resumed;
    return waitFor(held);
  });
  notifier->reload();
  notifier.reset();
  held->devices = {device("d1")};
  held->done.complete(true);  // would write into the gone notifier's state
  QCoreApplication::processEvents();
  EXPECT_EQ(resumed, 1);
}

}  // namespace
}  // namespace marlune
