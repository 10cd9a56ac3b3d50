// Every provider a view names exists: the names in ProviderRef elements and
// Providers.read calls, and those of the typed lookups (`…Ref` elements),
// are among the ones start-up makes readable. Operation names are checked
// by qmllint over the module (the client_qml_lint test).

#include "app/startup/startup.h"
#include "core/state/provider.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSet>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

// Reads the client's QML files as plain text, collects the provider names and typed lookup
// elements in them, and checks each against the live registry. scanViews gathers the uses; the
// test turns each typed element into a name by creating it in an engine, then looks up the
// combined set. The plugin is imported statically here so that the engine can resolve the Marlune
// module.
Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace marlune {
namespace {

struct Uses {
  QSet<QString> providerNames;  // named in strings
  QSet<QString> refElements;    // typed lookups used
};

Uses scanViews() {
  Uses uses;
  const QString root = qEnvironmentVariable("MARLUNE_SOURCE_DIR") + QStringLiteral("/client");
  // The lazy part stops at the first closing brace, so name is found only when no nested block
  // closes before it.
  const QRegularExpression refName(
      QStringLiteral(R"re(ProviderRef\s*\{[^}]*?name:\s*"([^"]+)")re"));
  // Matches a literal first argument only; a name held in a variable is not collected.
  const QRegularExpression read(QStringLiteral(R"re(Providers\.read\(\s*"([^"]+)")re"));
  const QRegularExpression typedRef(QStringLiteral(R"re(\b([A-Z]\w*Ref)\s*\{)re"));
  QDirIterator files(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    for (const QRegularExpression* pattern : {&refName, &read}) {
      for (const auto& match : pattern->globalMatch(text)) {
        uses.providerNames.insert(match.captured(1));
      }
    }
    for (const auto& match : typedRef.globalMatch(text)) {
      // ProviderRef takes its name from the view, and the first pattern already covers it.
      if (match.captured(1) != QLatin1String("ProviderRef")) {
        uses.refElements.insert(match.captured(1));
      }
    }
  }
  return uses;
}

TEST(QmlNames, EveryProviderAViewNamesIsReadable) {
  // Must run before the lookups below, which ask the registry what is exposed.
  exposeFrameProvidersToQml();
  const Uses uses = scanViews();
  // An empty scan would let the loops below pass without checking a thing.
  ASSERT_FALSE(uses.refElements.isEmpty()) << "no views found under MARLUNE_SOURCE_DIR";

  QSet<QString> names = uses.providerNames;
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  for (const QString& element : uses.refElements) {
    QQmlComponent component(&engine);
    component.setData("import Marlune\n" + element.toUtf8() + " {}", QUrl());
    std::unique_ptr<QObject> ref(component.create());
    ASSERT_TRUE(ref) << element.toStdString() << ": " << component.errorString().toStdString();
    // A typed element carries its provider's name as a property, so only a created instance can
    // tell it.
    const QString name = ref->property("name").toString();
    EXPECT_FALSE(name.isEmpty()) << element.toStdString() << " names no provider";
    names.insert(name);
  }
  for (const QString& name : names) {
    EXPECT_NE(state::QmlProviderRegistry::find(name), nullptr)
        << "a view reads the provider \"" << name.toStdString() << "\", which is not exposed";
  }
}

}  // namespace
}  // namespace marlune
