// Throughput of the log routine: lines per second into the log file, with and
// without the developer console copy (stderr sent to /dev/null).
#include "core/services/file_logger.h"
#include "core/utils/log.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct LoggerFixture {
  QTemporaryDir dir;
  LoggerFixture() {
    marlune::FileLogger::resetForTesting();
    marlune::FileLogger::initWithDir(dir.path() + QStringLiteral("/logs"),
                                     marlune::LogLevel::debug);
  }
  ~LoggerFixture() { marlune::FileLogger::resetForTesting(); }
};

void BM_FileLoggerLine(benchmark::State& state) {
  LoggerFixture fixture;
  const QString message = QStringLiteral("Loaded 50 messages for channel 1234567890");
  for (auto _ : state) {
    marlune::FileLogger::instance()->log(QStringLiteral("ChatNotifier"), message, 800);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileLoggerLine);

void BM_LogRoutineWithErrorAndStack(benchmark::State& state) {
  LoggerFixture fixture;
  const QString message = QStringLiteral("Failed to send message");
  const QString error =
      QStringLiteral("gRPC Error (code: 14, codeName: UNAVAILABLE, message: connection reset)");
  const QString stack = QStringLiteral("#0 ChatNotifier::send\n#1 main");
  for (auto _ : state) {
    marlune::log(message, QStringLiteral("ChatNotifier"),
                 {.error = error, .level = 1000, .stackTrace = stack});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogRoutineWithErrorAndStack);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The console copy goes nowhere, so the figure is the file path's cost plus formatting.
  if (std::freopen("/dev/null", "w", stderr) == nullptr) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
