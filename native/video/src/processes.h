// The process list of the stand-in engine: a walk over the numeric entries of
// a proc directory, reading links and files only (no command is run).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace marlune::video::engine {

struct ProcessInfo {
  int pid = 0;
  // The last component of the path, or of the command line's first field,
  // or the kernel's command name; none when nothing could be read.
  std::optional<std::string> executableName;
  // The target of the "exe" link, without the kernel's " (deleted)" mark;
  // none when the link cannot be read (another user's process).
  std::optional<std::string> executablePath;
};

// The processes under `procRoot`, by pid. Kernel threads (no executable and
// an empty command line) and entries gone before they were read are left out.
std::vector<ProcessInfo> listProcesses(const std::string& procRoot = "/proc");

// The name one process gets in the list, or none (gone, a kernel thread, or
// nothing readable).
std::optional<std::string> executableNameOf(int pid, const std::string& procRoot = "/proc");

// The JSON array of the list: "pid", "executable_name" and "executable_path"
// (null when none), valid UTF-8 whatever bytes a name holds.
std::string processesText(const std::vector<ProcessInfo>& processes);

}  // namespace marlune::video::engine
