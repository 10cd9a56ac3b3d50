#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace marlune::voice {

// Candidate paths for one of the media engines, in search order: next to the
// executable, its data/ folder, the asset folder below that (data/assets, where
// the packaged client keeps its resources), then the bare name for the loader's
// own search. Never the working directory: a library planted where the client is
// started from would run inside it.
std::vector<std::string> engineSearchPaths(const std::string& libraryName);

// The result of trying the candidates one after another.
struct OpenedLibrary {
  void* handle = nullptr;  // null when no candidate opened
  QStringList searchedPaths;
};

// Opens the first candidate that the dynamic loader accepts, logging each
// attempt under `tag` ("Successfully loaded <kind> DLL from: ", "Failed to load
// DLL from <path>: <error>"). With `debugPrint`, each failure is also printed
// as "[<tag>] dlopen failed: <path> -> <error>".
OpenedLibrary openFirst(const std::vector<std::string>& candidates, const QString& tag,
                        const QString& kind, bool debugPrint);

// "<prefix> DLL not found. Searched paths:\n  - a\n  - b".
QString notFoundText(const QString& prefix, const QStringList& searched);

// Strict UTF-8: none for a text with an invalid sequence.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

// A symbol that the loader cannot resolve ends binding with this.
struct MissingSymbol : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// dlsym with dlerror's text; none when missing.
void* lookUp(void* handle, const char* name, std::string* why = nullptr);

}  // namespace marlune::voice
