#pragma once

#include <QString>

#include <functional>

namespace marlune {

// Where the core's state shows the in-app toast: start-up sets the view
// layer's presenter; before that (and in tests without one) nothing shows.
class InAppToast {
 public:
  using Presenter = std::function<void(const QString& icon, const QString& title,
                                       const QString& body, std::function<void()> onTap)>;
  static void setPresenter(Presenter presenter);
  static void show(const QString& icon, const QString& title, const QString& body,
                   std::function<void()> onTap = {});

 private:
  static Presenter& presenter();
};

}  // namespace marlune
