/*
 * Gives views the system clipboard, the uncaught-error handler and provider invalidation, each as
 * a thin static call into the C++ side.
 */
#include "shared/qml_support/view_support_qml.h"

#include "core/async/uncaught.h"
#include "core/state/provider_reload.h"
#include "core/state/qml_providers.h"

#include <QClipboard>
#include <QGuiApplication>

#include <stdexcept>

namespace marlune {

void TextClipboardQml::setText(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
}

QString TextClipboardQml::text() {
  return QGuiApplication::clipboard()->text();
}

void UncaughtErrorsQml::report(const QString& failure) {
  // The handler takes an exception pointer, so the text is wrapped in a runtime_error that is
  // never thrown.
  reportUncaughtError(std::make_exception_ptr(std::runtime_error(failure.toStdString())),
                      currentStackTrace());
}

bool ProviderReloadQml::invalidate(const QString& name) {
  state::ProviderContainer* container = state::ProvidersQml::container();
  // The null test comes first, since the container is dereferenced for the call.
  return container != nullptr && ProviderReload::invalidate(*container, name);
}

}  // namespace marlune
