#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QString>

namespace marlune::testing {

// Writes `image` to the build tree's artifacts directory as `name`.png, kept
// as a test artefact (not compared). Nothing outside a ctest run.
inline void saveArtifact(const QImage& image, const QString& name) {
  const QByteArray dir = qgetenv("MARLUNE_BINARY_DIR");
  if (dir.isEmpty()) {
    return;
  }
  ASSERT_FALSE(image.isNull()) << name.toStdString();
  const QString artifacts = QString::fromUtf8(dir) + QStringLiteral("/artifacts");
  QDir().mkpath(artifacts);
  EXPECT_TRUE(image.save(artifacts + QStringLiteral("/") + name + QStringLiteral(".png")))
      << name.toStdString();
}

// A screenshot of `window`, kept as above.
inline void saveArtifact(QQuickWindow* window, const QString& name) {
  if (qgetenv("MARLUNE_BINARY_DIR").isEmpty() || window == nullptr) {
    return;
  }
  QCoreApplication::processEvents();
  saveArtifact(window->grabWindow(), name);
}

}  // namespace marlune::testing
