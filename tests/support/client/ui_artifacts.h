#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QString>

namespace marlune::testing {

// Writes a screenshot of `window` to the build tree's artifacts directory, kept
// as a test artefact (not compared). Nothing outside a ctest run.
inline void saveArtifact(QQuickWindow* window, const QString& name) {
  const QByteArray dir = qgetenv("MARLUNE_BINARY_DIR");
  if (dir.isEmpty() || window == nullptr) {
    return;
  }
  const QString artifacts = QString::fromUtf8(dir) + QStringLiteral("/artifacts");
  QDir().mkpath(artifacts);
  QCoreApplication::processEvents();
  const QImage image = window->grabWindow();
  ASSERT_FALSE(image.isNull()) << name.toStdString();
  EXPECT_TRUE(image.save(artifacts + QStringLiteral("/") + name + QStringLiteral(".png")))
      << name.toStdString();
}

}  // namespace marlune::testing
