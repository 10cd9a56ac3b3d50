#pragma once

#include <QCoroTask>
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace marlune::api {

// Routes SIGTERM, SIGINT and the end of the desktop session to one exit
// request (the session lifecycle guard's), so a logout or a `kill` runs the
// same bounded drain as closing the window. The signals go to the first
// instance alive (a later one only hears the session's end); the previous
// signal handlers come back when it goes.
class ExitSignals : public QObject {
  Q_OBJECT
 public:
  using ExitRequest = std::function<QCoro::Task<>()>;
  explicit ExitSignals(ExitRequest requestExit, QObject* parent = nullptr);
  ~ExitSignals() override;
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // The session manager asks the client to save its data before the session
  // ends: the exit request runs to its end before this returns, since the
  // session may end the process right after.
  void sessionEnding();

 private:
  void signalArrived();

  ExitRequest requestExit_;
  QSocketNotifier* notifier_ = nullptr;  // none when another instance has the signals
  bool exiting_ = false;
};

}  // namespace marlune::api
