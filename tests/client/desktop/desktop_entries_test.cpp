// The start-at-login entry and the shipped link-handler entry, as the
// desktop reads them: desktop-file-validate accepts both, and GLib runs what
// their Exec lines name with exactly the arguments meant.

#include "core/providers/desktop/autostart_settings.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <vector>

namespace marlune {
namespace {

// Tests desktop entries with the real desktop-file-validate and gio programs, besides checking
// some lines of their text. A test puts a small recording script where the launcher belongs, lets
// gio start it, and compares the script's record with the expected path and arguments. The run
// function waits for the tool itself, while recorded waits for the launcher, which can outlive the
// tool that started it. Files go into a temporary folder for each test, and the link test also
// points the XDG variables and PATH there.
struct ToolRun {
  // Stays -1 for a tool that did not start, ran out of time or crashed, so a comparison with 0
  // catches those too.
  int exitCode = -1;
  QString output;
};

// Runs a desktop tool to its end (bounded generously) with `env` added.
ToolRun run(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(env);
  // Folds stderr into stdout, so output holds a tool's complaints whichever stream it used.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  // The bounds are 30 seconds to start and 60 to finish. A process still running after that is
  // killed when QProcess is destroyed on return.
  if (!process.waitForStarted(30000) || !process.waitForFinished(60000)) {
    return {-1, QStringLiteral("did not run: ") + process.errorString()};
  }
  // The exit code means something only after a normal exit, so a crash is turned into -1.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAll())};
}

bool toolsPresent() {
  return !QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty() &&
         !QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty();
}

// A stand-in launcher at `path` that writes its own path and each argument,
// one a line, to `record`.
void writeRecorder(const QString& path, const QString& record) {
  // The launcher's folder usually does not exist yet. ASSERT macros return from the function they
  // stand in, so this helper must return void.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile script(path);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  QString quotedRecord = record;
  // A single-quoted shell string cannot hold a quote, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes it'\''s.
  quotedRecord.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  // The script writes to a .part file and then renames it, so the record's name appears only once
  // its content is complete. Quoting "$@" keeps an argument with spaces on one line, and printf
  // repeats its format for each argument.
  script.write(("#!/bin/sh\nout='" + quotedRecord +
                "'\nprintf '%s\\n' \"$0\" \"$@\" > \"$out.part\"\nmv \"$out.part\" \"$out\"\n")
                   .toUtf8());
  // The text must be flushed and the file closed before anything runs it, and without the execute
  // bit set next it could not be started.
  script.close();
  ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner));
}

// The recorded lines once the record is complete (the program runs detached).
QStringList recorded(const QString& record) {
  // The program runs detached: its record's arrival in the folder wakes the wait.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const QByteArray folder = QFile::encodeName(QFileInfo(record).absolutePath());
  // The watch is set before the first look for the file, so a record that arrives in between still
  // wakes the wait. The folder is watched because the record may not exist yet. The rename arrives
  // as IN_MOVED_TO; creating the .part file may wake the loop once for nothing.
  if (watch >= 0 && inotify_add_watch(watch, folder.constData(), IN_MOVED_TO | IN_CREATE) >= 0) {
    const auto until = std::chrono::steady_clock::now() + testing_support::kWaitBound;
    while (!QFileInfo::exists(record)) {
      // The time left is worked out anew each round, so unrelated events in the folder cannot
      // stretch the total wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !testing_support::waitReadable(watch, left)) {
        break;
      }
      char events[4096];
      // Empties the event queue; otherwise the descriptor would stay readable and the loop would
      // spin. IN_NONBLOCK makes the last read fail instead of blocking.
      while (::read(watch, events, sizeof(events)) > 0) {
      }
    }
  }
  if (watch >= 0) {
    ::close(watch);
  }
  QFile file(record);
  if (!file.open(QIODevice::ReadOnly)) {
    // A readable marker in place of an empty list, so a failed comparison says that the launcher
    // left nothing.
    return {QStringLiteral("<no record>")};
  }
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  // The final newline leaves one empty piece: "a\nb\n" splits into a, b and an empty string. Only
  // that one is dropped, so an empty last argument would survive.
  if (!lines.isEmpty() && lines.last().isEmpty()) {
    lines.removeLast();
  }
  return lines;
}

class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Missing tools fail the test rather than skip it, and a fatal failure in SetUp keeps the test
    // body from running.
    ASSERT_TRUE(toolsPresent()) << "desktop-file-validate or gio missing (scripts/setup)";
    ASSERT_TRUE(dir.isValid());
  }
  QTemporaryDir dir;
};

TEST_F(DesktopEntries, UnusualLauncherPathsRunExactlyAsWrittenAtLogin) {
  // Each folder name holds a character the Exec rules quote or escape.
  const QStringList folders = {
      QStringLiteral("with space"),  QStringLiteral("quote\"d"),
      QStringLiteral("dollar$HOME"), QStringLiteral("back`tick"),
      QStringLiteral("back\\slash"), QStringLiteral("all of \" $ ` \\ together")};
  int n = 0;
  for (const QString& folder : folders) {
    SCOPED_TRACE(folder.toStdString());
    const QString launcher = dir.filePath(folder + QStringLiteral("/marlune_launcher"));
    // The number goes up here and is used again for the entry, so the first folder gets record-1
    // and Marlune-1.desktop. Separate names keep an earlier round's record from passing for a
    // later one.
    const QString record = dir.filePath(QStringLiteral("record-%1").arg(++n));
    writeRecorder(launcher, record);
    const QString entry = dir.filePath(QStringLiteral("Marlune-%1.desktop").arg(n));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AutostartSettingsNotifier::entryText(launcher, true).toUtf8());
    file.close();

    const ToolRun validated = run(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validated.exitCode, 0) << validated.output.toStdString();
    EXPECT_FALSE(validated.output.contains(QStringLiteral("error")))
        << validated.output.toStdString();

    const ToolRun launched = run(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
    EXPECT_EQ(launched.exitCode, 0) << launched.output.toStdString();
    // The first line is the path the script was started by, so it shows that quoting was undone
    // correctly: dollar$HOME must arrive as written, not with the home folder filled in.
    EXPECT_EQ(recorded(record), (QStringList{launcher, QStringLiteral("--minimized")}));
  }
}

// A single percent sign starts a field code in an Exec line, so 100% has to be written as 100%%.
// Nothing is launched here, and the launcher file is never created.
TEST_F(DesktopEntries, APercentInThePathIsDoubledInTheEntry) {
  const QString launcher = dir.filePath(QStringLiteral("100%/marlune_launcher"));
  const QString text = AutostartSettingsNotifier::entryText(launcher, false);
  QString expected = launcher;
  expected.replace(QStringLiteral("%"), QStringLiteral("%%"));
  // The newlines on both sides make this a match of the whole line, so with false there may be no
  // argument after the path.
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + expected + QStringLiteral("\n")))
      << text.toStdString();
  const QString entry = dir.filePath(QStringLiteral("Marlune.desktop"));
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
  file.close();
  const ToolRun validated = run(QStringLiteral("desktop-file-validate"), {entry});
  EXPECT_EQ(validated.exitCode, 0) << validated.output.toStdString();
}

// The shipped handler of "marlune:" links: valid, and once installed the
// desktop opens a link by starting the launcher with exactly that link.
TEST_F(DesktopEntries, TheSchemeHandlerStartsTheLauncherWithTheLink) {
  // MARLUNE_SOURCE_DIR must name the source tree, or the check below stops the test.
  const QString shipped = qEnvironmentVariable("MARLUNE_SOURCE_DIR") +
                          QStringLiteral("/client/desktop/app.marlune.Marlune.desktop");
  ASSERT_TRUE(QFileInfo::exists(shipped)) << shipped.toStdString();
  const ToolRun validated = run(QStringLiteral("desktop-file-validate"), {shipped});
  EXPECT_EQ(validated.exitCode, 0) << validated.output.toStdString();
  // Stricter than the other tests: a warning or hint fails this one even when the exit code is 0.
  EXPECT_TRUE(validated.output.isEmpty()) << validated.output.toStdString();

  QFile entryFile(shipped);
  ASSERT_TRUE(entryFile.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(entryFile.readAll()).split(QLatin1Char('\n'));
  EXPECT_TRUE(lines.contains(QStringLiteral("Exec=marlune_launcher %u")));
  EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=x-scheme-handler/marlune;")));

  // Installed for this user, with the launcher on the PATH.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString data = dir.filePath(QStringLiteral("data"));
  const QString config = dir.filePath(QStringLiteral("config"));
  const QString bin = dir.filePath(QStringLiteral("bin"));
  ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/applications")));
  ASSERT_TRUE(QDir().mkpath(config));
  ASSERT_TRUE(
      QFile::copy(shipped, data + QStringLiteral("/applications/app.marlune.Marlune.desktop")));
  const QString record = dir.filePath(QStringLiteral("record"));
  writeRecorder(bin + QStringLiteral("/marlune_launcher"), record);
  env.insert(QStringLiteral("XDG_DATA_HOME"), data);
  // Replacing the system data folders too keeps handlers installed on this machine from being
  // found; the config folder receives the choice made below.
  env.insert(QStringLiteral("XDG_DATA_DIRS"), data);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  // Put in front, so the recording script is found before any installed launcher.
  env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":") + env.value(QStringLiteral("PATH")));

  // With a handler named, gio mime sets the default; the next call, without one, asks for it back.
  const ToolRun chosen = run(QStringLiteral("gio"),
                             {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/marlune"),
                              QStringLiteral("app.marlune.Marlune.desktop")},
                             env);
  ASSERT_EQ(chosen.exitCode, 0) << chosen.output.toStdString();
  const ToolRun handler =
      run(QStringLiteral("gio"),
          {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/marlune")}, env);
  EXPECT_TRUE(handler.output.contains(QStringLiteral("app.marlune.Marlune.desktop")))
      << handler.output.toStdString();

  const QString link = QStringLiteral("marlune://invite/Ab3dE9?ref=friend");
  const ToolRun opened = run(QStringLiteral("gio"), {QStringLiteral("open"), link}, env);
  EXPECT_EQ(opened.exitCode, 0) << opened.output.toStdString();
  // The entry names the launcher without a folder, so the full path shows that it was found
  // through PATH. The link must arrive whole, query included, as the single argument.
  EXPECT_EQ(recorded(record), (QStringList{bin + QStringLiteral("/marlune_launcher"), link}));
}

}  // namespace
}  // namespace marlune
