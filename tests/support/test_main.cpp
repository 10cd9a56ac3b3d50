#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#ifdef MARLUNE_TEST_GUI
#include <QGuiApplication>
#endif

#include <grpc/grpc.h>
#include <openssl/crypto.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // OpenSSL's clean-up at exit frees every thread's state; a gRPC thread that
  // ends at that moment (a timer thread let go) frees its own too, and the
  // two race. The process's memory goes with it anyway.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  ::testing::InitGoogleTest(&argc, argv);

  QTemporaryDir home;
  if (!home.isValid()) {
    return 2;
  }
  const QByteArray root = QFile::encodeName(home.path());
  const struct {
    const char* name;
    const char* sub;
  } dirs[] = {{"HOME", ""},
              {"XDG_CONFIG_HOME", "/.config"},
              {"XDG_DATA_HOME", "/.local/share"},
              {"XDG_CACHE_HOME", "/.cache"},
              {"XDG_STATE_HOME", "/.local/state"}};
  for (const auto& d : dirs) {
    const QByteArray path = root + d.sub;
    QDir().mkpath(QString::fromLocal8Bit(path));
    setenv(d.name, path.constData(), 1);
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }

  QCoreApplication::setApplicationName(QStringLiteral("marlune"));
#ifdef MARLUNE_TEST_GUI
  QGuiApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  // gRPC stays initialised for the whole run and is shut down here, on the
  // main thread, which joins gRPC's threads before the process exits. Left to
  // the last channel or server, the shut-down can start on one of gRPC's own
  // threads, which then hands it to a detached thread: on a slow machine that
  // thread, and the threads it stops, still run when the process exits, and
  // their per-thread OpenSSL state is never freed. (Once a GrpcClient has been
  // made, the client keeps gRPC up for the whole process, and this shut-down
  // only gives back the run's share.)
  grpc_init();
  const int result = RUN_ALL_TESTS();
  grpc_shutdown_blocking();
  return result;
}
