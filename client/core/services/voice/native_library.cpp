/*
 * Finds and opens a media engine library and reads symbols and text from it. engineSearchPaths
 * builds the candidates, openFirst tries them in order and records each path tried, and
 * notFoundText turns that record into a message. The opened handle passes to the caller; nothing
 * here closes it.
 */
#include "core/services/voice/native_library.h"

#include "core/utils/log.h"

#include <QDebug>
#include <QStringDecoder>

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace marlune::voice {

std::vector<std::string> engineSearchPaths(const std::string& libraryName) {
  std::error_code ec;
  // Resolves the link to the real executable, so a client started through a symlink searches
  // beside the target. For /opt/app/client the first candidate lies in /opt/app.
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) {
    throw std::runtime_error("cannot resolve the executable's path: " + ec.message());
  }
  const std::string dir = exe.parent_path().string();
  return {dir + "/" + libraryName, dir + "/data/" + libraryName,
          dir + "/data/assets/" + libraryName, libraryName};
}

OpenedLibrary openFirst(const std::vector<std::string>& candidates, const QString& tag,
                        const QString& kind, bool debugPrint) {
  OpenedLibrary out;
  for (const auto& candidate : candidates) {
    const QString path = QString::fromStdString(candidate);
    out.searchedPaths << path;
    // Clears any older error text, so that the message read after a failure belongs to this
    // candidate.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here, where the next candidate can still be tried,
    // instead of at a first call. RTLD_LOCAL keeps the symbols out of later libraries' lookups.
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
      log(QStringLiteral("Successfully loaded %1 DLL from: %2").arg(kind, path), tag);
      out.handle = handle;
      return out;
    }
    const char* why = dlerror();
    const QString error = QString::fromLocal8Bit(why != nullptr ? why : "unknown error");
    log(QStringLiteral("Failed to load DLL from %1: %2").arg(path, error), tag);
    if (debugPrint) {
      qDebug().noquote() << QStringLiteral("[%1] dlopen failed: %2 -> %3").arg(tag, path, error);
    }
  }
  return out;
}

QString notFoundText(const QString& prefix, const QStringList& searched) {
  QStringList lines;
  for (const auto& path : searched) {
    lines << QStringLiteral("  - ") + path;
  }
  return prefix + QStringLiteral(" DLL not found. Searched paths:\n") +
         lines.join(QLatin1Char('\n'));
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
  // input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) {
    return std::nullopt;
  }
  return text;
}

void* lookUp(void* handle, const char* name, std::string* why) {
  dlerror();
  void* address = dlsym(handle, name);
  if (address == nullptr && why != nullptr) {
    const char* text = dlerror();
    *why = text != nullptr ? text : std::string("undefined symbol: ") + name;
  }
  return address;
}

}  // namespace marlune::voice
