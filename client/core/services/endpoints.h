#pragma once

#include <QString>

#include <optional>

namespace marlune {

// The built-in endpoints. Tests and local trials point them elsewhere with
// environment variables (see the README), and tests shorten the wait for the
// first update check; nothing else reads the environment for configuration.
struct Endpoints {
  QString apiHost;      // MARLUNE_API_HOST
  int apiPort = 50051;  // MARLUNE_API_PORT
  // MARLUNE_API_TLS_ROOTS: a PEM file whose certificates replace the system's
  // trusted roots for the API channel (a test server's own root); empty: system roots.
  QString apiTlsRootsPath;
  QString releaseUrl;  // MARLUNE_RELEASE_URL: base URL of the release server
  // MARLUNE_RELEASE_TLS_ROOTS: a PEM file whose certificates replace the
  // system's trusted roots for the update check; empty: system roots.
  QString releaseTlsRootsPath;
  QString webUrl;       // MARLUNE_WEB_URL: the product's web site (invite links)
  QString downloadUrl;  // MARLUNE_DOWNLOAD_URL: the download page
  // MARLUNE_UPDATE_FIRST_CHECK_MS: milliseconds from the update check's start
  // to its first check (tests of the installed client); none: the built-in minute.
  std::optional<int> updateFirstCheckMs;
  QString webHost() const;

  // The endpoints in force for this process (read once).
  static const Endpoints& current();
  // Built-in values overridden by the given environment reader; for tests.
  static Endpoints fromEnvironment(QString (*getenv)(const char* name));
};

}  // namespace marlune
