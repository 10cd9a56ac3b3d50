/*
 * Forwards toasts from the core to one replaceable, process-wide callback that setPresenter and
 * show share.
 */
#include "core/services/desktop/in_app_toast.h"

#include <utility>

namespace marlune {

InAppToast::Presenter& InAppToast::presenter() {
  static Presenter instance;
  return instance;
}

void InAppToast::setPresenter(Presenter p) {
  presenter() = std::move(p);
}

void InAppToast::show(const QString& icon, const QString& title, const QString& body,
                      std::function<void()> onTap) {
  // An empty std::function throws when called, so the toast is dropped instead.
  if (presenter()) {
    presenter()(icon, title, body, std::move(onTap));
  }
}

}  // namespace marlune
