#pragma once

namespace marlune {

// Device permissions on the desktop.
class PermissionService {
 public:
  // Always granted on the desktop; inside a Flatpak or Snap sandbox it first
  // prints a note that access depends on the sandbox's permissions.
  static bool ensureMicrophone();
};

}  // namespace marlune
