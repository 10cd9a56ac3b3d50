#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#ifdef MARLUNE_TEST_GUI
#include <QGuiApplication>
#endif

#include <cstdlib>

int main(int argc, char** argv) {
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
  return RUN_ALL_TESTS();
}
