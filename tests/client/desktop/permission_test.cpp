// Device permissions: the sandbox hint by environment, the camera by the
// video engine's permission codes.
#include "core/services/desktop/permission_service.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace marlune {
namespace {

// Tests the microphone check by setting sandbox variables and catching the log lines it causes,
// and the camera check by feeding it permission codes through a callback. Qt's message handler is
// a plain function that cannot carry state, so it finds the current test's list through this
// pointer and drops messages while it is null.
QStringList* captured = nullptr;

void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (captured != nullptr) captured->append(message);
}

TEST(Permissions, TheMicrophoneIsGrantedWithAHintInsideASandbox) {
  struct Case {
    const char* flatpak;
    const char* snap;
    const char* named;  // nullptr: no hint
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr},
      {"app.marlune.Marlune", nullptr, "app.marlune.Marlune"},
      {nullptr, "marlune", "marlune"},
      {"app.marlune.Marlune", "marlune", "app.marlune.Marlune"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named ? c.named : "none");
    // Both variables are set or cleared each round, so no case inherits from the one before or
    // from the machine.
    c.flatpak ? qputenv("FLATPAK_ID", c.flatpak) : qunsetenv("FLATPAK_ID");
    c.snap ? qputenv("SNAP_NAME", c.snap) : qunsetenv("SNAP_NAME");
    QStringList lines;
    captured = &lines;
    QtMessageHandler previous = qInstallMessageHandler(capture);
    EXPECT_TRUE(PermissionService::ensureMicrophone());
    // Restored before lines goes out of scope, so no later message reaches a dead list.
    qInstallMessageHandler(previous);
    captured = nullptr;
    if (c.named == nullptr) {
      EXPECT_TRUE(lines.isEmpty());
    } else {
      // Comparing whole lists also demands exactly one line. In the last case both variables are
      // set and the Flatpak name wins.
      EXPECT_EQ(lines, QStringList{PermissionService::sandboxHint(QString::fromUtf8(c.named))});
      EXPECT_TRUE(lines.value(0).startsWith(QStringLiteral("PermissionService: running under ") +
                                            QString::fromUtf8(c.named) + "; microphone access"));
    }
  }
  qunsetenv("FLATPAK_ID");
  qunsetenv("SNAP_NAME");
}

TEST(Permissions, TheCameraIsRefusedOnlyWhenDenied) {
  struct Case {
    int code;
    bool allowed;
  };
  // Only code 1 refuses; 0, 2 and 4 let the camera through.
  for (const Case c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{4, true}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(
        PermissionService::ensureCamera([&] { return voice::cameraPermissionFromCode(c.code); }),
        c.allowed);
  }
}

}  // namespace
}  // namespace marlune
