// A client-like process for the tray tests: a widget application with a main
// window and the tray service over the real backend. It reports on stdout and
// takes commands on stdin: "close" (the window's close button), "state".
#include "core/async/task.h"
#include "core/providers/desktop/preference_providers.h"
#include "core/services/desktop/system_tray_service.h"
#include "core/state/provider.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSocketNotifier>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool closeToTray = !app.arguments().contains(QStringLiteral("--close-to-tray=off"));
  marlune::state::ProviderContainer container;
  container.read(marlune::windowSettingsProvider).setCloseToTray(closeToTray);

  QWindow window;
  window.resize(320, 240);
  window.show();
  marlune::SystemTrayService tray(marlune::makeSystemTrayBackend());
  tray.attachWindow(&window, [] {
    say("quit");
    QCoreApplication::exit(0);
  });
  auto started = [](marlune::SystemTrayService& t,
                    marlune::state::ProviderContainer& c) -> QCoro::Task<> {
    co_await t.init(c);
    say(std::string("ready tray=") + (t.active() ? "on" : "off"));
  };
  marlune::spawn(started(tray, container));

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&window, &input] {
    char buffer[64] = {};
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer - 1);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    const std::string command(buffer, static_cast<std::size_t>(n));
    if (command.rfind("close", 0) == 0) {
      QCloseEvent event;
      QCoreApplication::sendEvent(&window, &event);
      if (event.isAccepted()) {
        say("closed");
        QCoreApplication::exit(0);  // the ordinary close of the last window
        return;
      }
    }
    say(std::string("state visible=") + (window.isVisible() ? "1" : "0") +
        " active=" + (window.isActive() ? "1" : "0"));
  });
  return app.exec();
}
