#pragma once

// A journey: the built client (`marlune_app`) against the local server
// (`marlune_local_server`, demo seed, a fresh folder of its own), on the test
// X server, driven as a person drives it — found through the accessibility
// bus, clicked and typed at with XTest — and checked on what the person sees
// and on what reached the server. See tests/journeys/README.md.
#include "a11y_tree.h"
#include "spin_until.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

// Xlib's macros (Bool, None, Status) last: after every Qt header.
#include "x_input.h"
#include "x_test_display.h"

#include <csignal>
#include <functional>
#include <memory>
#include <optional>

namespace marlune::journeys {

// Bounds of the waits: generous, they only end a wait that would hang (a
// loaded two-core machine included).
inline constexpr int kStepMs = 60'000;
inline constexpr int kStartMs = 120'000;

// What a step looks for in the accessibility tree: a name (exact, or a
// pattern), optionally a role and states.
struct By {
  QString name;
  QRegularExpression pattern;
  QString role;
  std::uint64_t states = 0;
  QString within;  // the name of a dialog (or other named object) it is inside

  static By name_(const QString& n) { return By{n}; }
  static By role_(const QString& role, const QString& n) {
    By by{n};
    by.role = role;
    return by;
  }
  static By matching(const QString& re, const QString& role = {}) {
    By by;
    by.pattern = QRegularExpression(re);
    by.role = role;
    return by;
  }
  By&& with(A11yState state) && {
    states |= std::uint64_t{1} << static_cast<int>(state);
    return std::move(*this);
  }
  // Only inside the object named `name` (a dialog's title).
  By&& in(const QString& name) && {
    within = name;
    return std::move(*this);
  }
  bool matches(const A11yNode& node) const {
    if (!role.isEmpty() && node.role != role) return false;
    if ((node.states & states) != states) return false;
    if (pattern.pattern().isEmpty()) return node.name == name;
    return pattern.match(node.name).hasMatch();
  }
  std::string describe() const {
    QString out = pattern.pattern().isEmpty() ? QLatin1Char('"') + name + QLatin1Char('"')
                                              : QStringLiteral("/%1/").arg(pattern.pattern());
    if (!role.isEmpty()) out += QStringLiteral(" (%1)").arg(role);
    if (!within.isEmpty()) out += QStringLiteral(" in \"%1\"").arg(within);
    return out.toStdString();
  }
};
inline By named(const QString& name) {
  return By::name_(name);
}
inline By button(const QString& name) {
  return By::role_(QStringLiteral("push button"), name);
}
inline By entry(const QString& name) {
  return By::role_(QStringLiteral("text"), name);
}
inline By alert(const QString& name) {
  return By::role_(QStringLiteral("alert message"), name);
}
// An entry of the server rail: Home, a server, a folder, the add button.
inline By railEntry(const QString& name) {
  return button(name);
}
inline By label(const QString& name) {
  return By::role_(QStringLiteral("label"), name);
}
inline By matching(const QString& re, const QString& role = {}) {
  return By::matching(re, role);
}

// The lines of a client's output that are QML warnings or errors.
inline QStringList qmlProblems(const QString& output) {
  static const QRegularExpression problem(QStringLiteral(
      "TypeError|ReferenceError|Cannot instantiate|Component is not ready|Binding loop|"
      "Unable to assign|Cannot read property|\\bqml:|\\.qml:\\d*|QQmlError|"
      "terminate called|Sanitizer|runtime error:|Segmentation fault|Aborted"));
  QStringList out;
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    if (problem.match(line).hasMatch()) out.append(line);
  }
  return out;
}

class Journey : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = qEnvironmentVariable("MARLUNE_TEST_X_DISPLAY");
    ASSERT_FALSE(display_.isEmpty())
        << "no test X server (MARLUNE_TEST_X_DISPLAY): journeys run under tests/journeys/session";
    ASSERT_FALSE(qEnvironmentVariable("MARLUNE_BINARY_DIR").isEmpty());
    ASSERT_TRUE(dir_.isValid());
    a11y_ = std::make_unique<A11yTree>();
    ASSERT_TRUE(a11y_->connected()) << "the accessibility bus: " << a11y_->error().toStdString();
    screen_ = std::make_unique<testing::TestDisplay>(display_);
    ASSERT_TRUE(screen_->ok());
    input_display_ = XOpenDisplay(display_.toLocal8Bit().constData());
    ASSERT_NE(input_display_, nullptr);
    input_ = std::make_unique<XInput>(input_display_);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('_') +
            QString::fromLatin1(info->name());
    // Only this run's evidence stays.
    QDir artifacts(qEnvironmentVariable("MARLUNE_BINARY_DIR") + QStringLiteral("/artifacts"));
    for (const QString& old :
         artifacts.entryList({QStringLiteral("journey_%1_*").arg(name_)}, QDir::Files)) {
      artifacts.remove(old);
    }
    ASSERT_NO_FATAL_FAILURE(startServer());
  }

  void TearDown() override {
    if (client_ && client_->state() != QProcess::NotRunning) {
      // A journey that stopped half-way still leaves its last screen.
      shot(QStringLiteral("last"));
      dumpTree(QStringLiteral("last"));
      client_->kill();
      client_->waitForFinished(30000);
    }
    if (server_ && server_->state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(server_->processId()), SIGCONT);
      ::kill(static_cast<pid_t>(server_->processId()), SIGTERM);
      server_->waitForFinished(30000);
    }
    input_.reset();
    if (input_display_) XCloseDisplay(input_display_);
  }

  // ----- the local server -----

  QString serverDir() const { return dir_.filePath(QStringLiteral("server")); }
  QString recordPath() const { return serverDir() + QStringLiteral("/calls.jsonl"); }
  QString controlPath() const { return serverDir() + QStringLiteral("/control"); }
  QString serverLog() const {
    QFile file(serverDir() + QStringLiteral("/server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // More seed lines for this journey, after the demo seed's (docs/local-server.md).
  virtual QStringList extraSeed() const { return {}; }
  QString seedPath() const { return serverDir() + QStringLiteral("/seed.jsonl"); }

  // Starts the server on its folder (the port of the first start again on a
  // restart, so the client finds it where it was).
  void startServer() {
    QDir().mkpath(serverDir());
    if (!QFile::exists(seedPath())) {
      QFile demo(source(QStringLiteral("tests/support/local_server/demo_seed.jsonl")));
      QFile seed(seedPath());
      ASSERT_TRUE(demo.open(QIODevice::ReadOnly) && seed.open(QIODevice::WriteOnly));
      seed.write(demo.readAll());
      seed.write("\n" + extraSeed().join(QLatin1Char('\n')).toUtf8() + "\n");
      // The images the demo seed names, beside it as they are beside the demo seed.
      const QDir images(source(QStringLiteral("tests/support/local_server/demo_files")));
      const QString copies = serverDir() + QStringLiteral("/demo_files");
      QDir().mkpath(copies);
      for (const QString& name : images.entryList({QStringLiteral("*.png")}, QDir::Files))
        ASSERT_TRUE(QFile::copy(images.filePath(name), copies + QLatin1Char('/') + name))
            << name.toStdString();
    }
    const QString program =
        binary(QStringLiteral("tests/support/local_server/marlune_local_server"));
    QStringList args = {QStringLiteral("--port"),    QString::number(port_),
                        QStringLiteral("--seed"),    seedPath(),
                        QStringLiteral("--record"),  recordPath(),
                        QStringLiteral("--control"), controlPath()};
    if (serverTakesState())
      args << QStringLiteral("--state") << serverDir() + QStringLiteral("/state");
    args << extraServerArguments();
    server_ = std::make_unique<QProcess>();
    server_->setProgram(program);
    server_->setArguments(args);
    server_->setStandardOutputFile(QProcess::nullDevice());
    server_->setStandardErrorFile(serverDir() + QStringLiteral("/server.log"), QIODevice::Append);
    const qsizetype before = serverLog().size();
    server_->start();
    ASSERT_TRUE(server_->waitForStarted(30000)) << program.toStdString();
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    ASSERT_TRUE(testing::spinUntil(
        [&] {
          match = listening.match(serverLog().mid(before));
          return match.hasMatch() || server_->state() == QProcess::NotRunning;
        },
        kStartMs));
    ASSERT_TRUE(match.hasMatch()) << serverLog().toStdString();
    port_ = match.captured(1).toInt();
  }
  // More arguments for the server (a journey's fixture names its own).
  virtual QStringList extraServerArguments() const { return {}; }
  // SIGTERM, and the wait for its end.
  void stopServer() {
    ::kill(static_cast<pid_t>(server_->processId()), SIGTERM);
    ASSERT_TRUE(server_->waitForFinished(kStepMs));
  }
  // The server hangs (SIGSTOP): connections stay open, nothing answers.
  void hangServer() { ::kill(static_cast<pid_t>(server_->processId()), SIGSTOP); }
  void resumeServer() { ::kill(static_cast<pid_t>(server_->processId()), SIGCONT); }

  // A control command (docs/local-server.md); its answer.
  QJsonObject control(const QJsonObject& command) {
    QLocalSocket socket;
    socket.connectToServer(controlPath());
    if (!socket.waitForConnected(kStepMs)) return {{"error", socket.errorString()}};
    socket.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    socket.waitForBytesWritten(kStepMs);
    QByteArray answer;
    testing::spinUntil(
        [&] {
          socket.waitForReadyRead(100);
          answer += socket.readAll();
          return answer.contains('\n') || socket.state() != QLocalSocket::ConnectedState;
        },
        kStepMs);
    return QJsonDocument::fromJson(answer.trimmed()).object();
  }

  // The calls the server recorded, of one method when named
  // ("/marlune.ChatService/SendMessage").
  QList<QJsonObject> calls(const QString& method = {}) const {
    QList<QJsonObject> out;
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
      const QJsonObject call = QJsonDocument::fromJson(line).object();
      if (call.isEmpty()) continue;
      if (method.isEmpty() || call.value("method").toString() == method) out.append(call);
    }
    return out;
  }
  bool waitForCall(const QString& method, const std::function<bool(const QJsonObject&)>& fits,
                   int ms = kStepMs) {
    return testing::spinUntil(
        [&] {
          for (const QJsonObject& call : calls(method))
            if (!fits || fits(call.value("request").toObject())) return true;
          return false;
        },
        ms);
  }

  // ----- the client -----

  QString clientHome() const { return dir_.filePath(QStringLiteral("home")); }

  QProcessEnvironment clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = clientHome();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("MARLUNE_API_HOST"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("MARLUNE_API_PORT"), QString::number(port_));
    env.insert(QStringLiteral("MARLUNE_API_TLS_ROOTS"), recordPath() + QStringLiteral(".root.pem"));
    for (const auto& [key, value] : extraEnvironment_) env.insert(key, value);
    return env;
  }
  // Set before startClient: more of the client's environment.
  void setClientEnvironment(const QString& key, const QString& value) {
    extraEnvironment_.append({key, value});
  }

  void startClient(const QStringList& arguments = {}) {
    for (const char* sub : {"", "/.config", "/.local/share", "/.cache", "/.local/state"}) {
      QDir().mkpath(clientHome() + QString::fromLatin1(sub));
    }
    client_ = std::make_unique<QProcess>();
    client_->setProcessEnvironment(clientEnvironment());
    client_->setStandardOutputFile(dir_.filePath(QStringLiteral("client.out")), QIODevice::Append);
    client_->setStandardErrorFile(dir_.filePath(QStringLiteral("client.err")), QIODevice::Append);
    client_->start(binary(QStringLiteral("client/marlune_app")), arguments);
    ASSERT_TRUE(client_->waitForStarted(30000));
    ASSERT_TRUE(testing::spinUntil(
        [&] { return !running() || screen_->windowOf(client_->processId()).has_value(); },
        kStartMs))
        << "no client window";
    ASSERT_TRUE(running()) << clientOutput().toStdString();
    window_ = screen_->windowOf(client_->processId())->id;
    // What a window manager does for a new window: fit it to the screen, give it the focus.
    ASSERT_NO_FATAL_FAILURE(resizeWindow(QSize(1280, 720)));
    input_->focus(window_);
  }
  // Places the window at the screen's top left corner with that size, and
  // waits until the client has taken it.
  void resizeWindow(QSize size) {
    XMoveResizeWindow(input_display_, window_, 0, 0, static_cast<unsigned>(size.width()),
                      static_cast<unsigned>(size.height()));
    XSync(input_display_, False);
    ASSERT_TRUE(poll(
        [&] {
          const auto seen = screen_->windowOf(pid());
          return seen && seen->frame.size() == size;
        },
        kStepMs))
        << "the window keeps another size";
  }
  // The first start up to home: the demo account signed in, the onboarding
  // put off.
  void signIn(const QString& email = QStringLiteral("demo@marlune.test"),
              const QString& password = QStringLiteral("marlune-demo")) {
    if (!running()) ASSERT_NO_FATAL_FAILURE(startClient());
    ASSERT_FALSE(waitFor(button(QStringLiteral("Sign In")), kStartMs).path.isEmpty());
    ASSERT_NO_FATAL_FAILURE(typeInto(entry(QStringLiteral("Email")), email));
    key(XK_Tab);  // to the password
    type(password + QLatin1Char('\n'));
    ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Dismiss for now"))));
    ASSERT_FALSE(
        waitFor(button(QStringLiteral("Home")).with(A11yState::Selected), kStartMs).path.isEmpty());
    ASSERT_TRUE(waitGone(button(QStringLiteral("Dismiss for now"))));
  }
  bool running() const { return client_ && client_->state() == QProcess::Running; }
  qint64 pid() const { return client_->processId(); }

  // Standard error and the client's log file, for the whole run.
  QString clientOutput() const {
    QString out;
    QFile err(dir_.filePath(QStringLiteral("client.err")));
    if (err.open(QIODevice::ReadOnly)) out += QString::fromUtf8(err.readAll());
    QDirIterator it(clientHome(), {QStringLiteral("marlune.log")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile log(it.next());
      if (log.open(QIODevice::ReadOnly)) out += QString::fromUtf8(log.readAll());
    }
    return out;
  }

  // The window manager's close button; the client ends with 0 and a clean run.
  void closeWindow() {
    shot(QStringLiteral("before-close"));
    screen_->requestClose(window_);
    expectCleanExit("closing the window");
  }
  // SIGTERM (a session ending); the client ends with 0 and a clean run.
  void terminateClient() {
    shot(QStringLiteral("before-sigterm"));
    ::kill(static_cast<pid_t>(pid()), SIGTERM);
    expectCleanExit("SIGTERM");
  }
  void expectCleanExit(const char* how) {
    ASSERT_TRUE(client_->waitForFinished(kStepMs)) << "the client runs on after " << how;
    const QString output = clientOutput();
    EXPECT_EQ(client_->exitStatus(), QProcess::NormalExit) << how << ": the client crashed\n"
                                                           << output.right(4000).toStdString();
    EXPECT_EQ(client_->exitCode(), 0) << how << "\n" << output.right(4000).toStdString();
    expectNoQmlProblems();
  }
  // No QML warning or error, no crash report, in the run so far.
  void expectNoQmlProblems() {
    const QStringList problems = qmlProblems(clientOutput());
    EXPECT_TRUE(problems.isEmpty()) << "the client's output:\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
  }

  // ----- seeing -----

  QList<A11yNode> tree() { return a11y_->snapshot(pid()); }
  std::optional<A11yNode> find(const By& by) {
    const QList<A11yNode> all = tree();
    for (const A11yNode& node : all)
      if (matches(by, node, all)) return node;
    return std::nullopt;
  }
  QList<A11yNode> findAll(const By& by) {
    QList<A11yNode> out;
    const QList<A11yNode> all = tree();
    for (const A11yNode& node : all)
      if (matches(by, node, all)) out.append(node);
    return out;
  }
  static bool matches(const By& by, const A11yNode& node, const QList<A11yNode>& all) {
    if (!by.matches(node)) return false;
    if (by.within.isEmpty()) return true;
    for (int up = node.parent; up >= 0; up = all[up].parent) {
      if (all[up].name == by.within) return true;
    }
    return false;
  }
  bool shows(const By& by) { return find(by).has_value(); }

  // Waits until something matching `by` shows; fails the step (with the tree
  // as it was) when it does not.
  A11yNode waitFor(const By& by, int ms = kStepMs) {
    std::optional<A11yNode> found;
    const bool seen = poll([&] { return (found = find(by)).has_value(); }, ms);
    if (!seen) {
      dumpTree(QStringLiteral("missing"));
      ADD_FAILURE() << "nothing shows as " << by.describe() << "\n" << treeText().toStdString();
      return A11yNode{};
    }
    return *found;
  }
  bool waitGone(const By& by, int ms = kStepMs) {
    const bool gone = poll([&] { return !shows(by); }, ms);
    EXPECT_TRUE(gone) << by.describe() << " still shows";
    return gone;
  }
  // Polls `done` at a tenth of a second (each look walks the tree) while the
  // client runs, at most `ms`.
  bool poll(const std::function<bool()>& done, int ms = kStepMs) {
    return testing::spinUntil(
               [&] {
                 if (!running()) return true;
                 if (done()) return true;
                 testing::processEventsOrSleep(100);
                 return false;
               },
               ms) &&
           running();
  }

  QString text(const A11yNode& node) { return a11y_->text(node); }
  // Where the node is on the screen (invalid when it has no place).
  QRect extents(const A11yNode& node) { return a11y_->extents(node); }

  // The tree as indented lines of role, name and the main states.
  QString treeText() {
    QString out;
    for (const A11yNode& node : tree()) {
      out += QString(node.depth * 2, QLatin1Char(' ')) +
             QStringLiteral("[%1] \"%2\"").arg(node.role, node.name);
      if (!node.description.isEmpty()) out += QStringLiteral(" — ") + node.description;
      if (node.has(A11yState::Focused)) out += QStringLiteral(" focused");
      if (node.has(A11yState::Selected)) out += QStringLiteral(" selected");
      if (node.has(A11yState::Checked)) out += QStringLiteral(" checked");
      if (!node.has(A11yState::Enabled)) out += QStringLiteral(" disabled");
      out += QLatin1Char('\n');
    }
    return out;
  }

  // ----- doing -----

  // A click in the middle of what matches `by` (it must show). A control can
  // be in the tree before it has a place (a menu's entries while the menu
  // opens), and a name can stand twice (a message's menu and its hover
  // toolbar, not drawn until hovered): the click waits for a match that has a
  // place on the screen.
  void click(const By& by) {
    const A11yNode first = waitFor(by);
    ASSERT_FALSE(first.path.isEmpty());
    QRect box;
    poll([&] {
      for (const A11yNode& node : findAll(by)) {
        box = a11y_->extents(node);
        if (box.isValid()) return true;
      }
      return false;
    });
    ASSERT_TRUE(box.isValid()) << by.describe() << " has no place on the screen";
    input_->focus(window_);
    input_->click(box.center());
  }
  // Presses what matches `by` through its accessible action, as a screen
  // reader does.
  void press(const By& by) {
    const A11yNode node = waitFor(by);
    ASSERT_FALSE(node.path.isEmpty());
    ASSERT_TRUE(a11y_->act(node, QStringLiteral("Press"))) << by.describe() << " takes no press";
  }
  // Clicks into the entry, selects what it holds and types `text` over it.
  void typeInto(const By& by, const QString& text) {
    ASSERT_NO_FATAL_FAILURE(click(by));
    input_->key(XK_a, {XK_Control_L});
    input_->type(text);
  }
  void type(const QString& text) { input_->type(text); }
  void key(KeySym sym, std::initializer_list<KeySym> modifiers = {}) {
    input_->key(sym, modifiers);
  }
  XInput& input() { return *input_; }

  // ----- evidence -----

  // A screenshot of the client's window, kept as journey_<suite>_<test>_<nn>_<what>.png.
  void shot(const QString& what) {
    if (!running() || window_ == 0) return;
    const QImage image = screen_->grab(window_);
    EXPECT_FALSE(image.isNull()) << "no screenshot of " << what.toStdString();
    if (image.isNull()) return;
    testing::saveArtifact(image, QStringLiteral("journey_%1_%2_%3")
                                     .arg(name_)
                                     .arg(++shots_, 2, 10, QLatin1Char('0'))
                                     .arg(what));
  }
  QImage grab() { return screen_->grab(window_); }
  void dumpTree(const QString& what) {
    const QByteArray dir = qgetenv("MARLUNE_BINARY_DIR");
    if (dir.isEmpty() || !running()) return;
    QDir().mkpath(QString::fromUtf8(dir) + QStringLiteral("/artifacts"));
    QFile file(QString::fromUtf8(dir) +
               QStringLiteral("/artifacts/journey_%1_%2.tree.txt").arg(name_, what));
    if (file.open(QIODevice::WriteOnly)) file.write(treeText().toUtf8());
  }

  // ----- paths -----

  static QString binary(const QString& relative) {
    return qEnvironmentVariable("MARLUNE_BINARY_DIR") + QLatin1Char('/') + relative;
  }
  static QString source(const QString& relative) {
    return qEnvironmentVariable("MARLUNE_SOURCE_DIR") + QLatin1Char('/') + relative;
  }

  // Whether this build's server keeps its state in a folder (`--state DIR`),
  // and with it its TLS root and port across a restart.
  static bool serverTakesState() {
    static const bool takes = [] {
      QProcess help;
      help.start(binary(QStringLiteral("tests/support/local_server/marlune_local_server")),
                 {QStringLiteral("--help")});
      help.waitForFinished(30000);
      return help.readAllStandardOutput().contains("--state");
    }();
    return takes;
  }

 private:
  QTemporaryDir dir_;
  QString display_;
  QString name_;
  int shots_ = 0;
  int port_ = 0;
  std::unique_ptr<A11yTree> a11y_;
  std::unique_ptr<testing::TestDisplay> screen_;
  Display* input_display_ = nullptr;
  std::unique_ptr<XInput> input_;
  std::unique_ptr<QProcess> server_;
  std::unique_ptr<QProcess> client_;
  Window window_ = 0;
  QList<std::pair<QString, QString>> extraEnvironment_;
};

}  // namespace marlune::journeys
