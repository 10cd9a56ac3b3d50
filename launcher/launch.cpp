#include "launch.h"

#include <spawn.h>
#include <sys/stat.h>

#include <cstring>

extern char** environ;

namespace marlune::launcher {
namespace {

std::vector<char*> make_argv(std::string& arg0, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
  std::string arg0 = program.string();
  std::vector<std::string> rest = args;
  auto argv = make_argv(arg0, rest);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error(std::strerror(rc));
  return {};
}

Status spawn_from_path(const std::string& program, const std::vector<std::string>& args) {
  std::string arg0 = program;
  std::vector<std::string> rest = args;
  auto argv = make_argv(arg0, rest);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, arg0.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error(std::strerror(rc));
  return {};
}

Status launch_app(const std::filesystem::path& app_dir, const std::vector<std::string>& args) {
  const auto exe = app_dir / "marlune_app";
  std::error_code ec;
  if (!std::filesystem::exists(exe, ec)) {
    return Error("App executable not found: " + exe.string() + ". Please reinstall Marlune.");
  }
  if (auto st = spawn_detached(exe, args, app_dir); !st) {
    return st.error().context("failed to launch " + exe.string());
  }
  return {};
}

}  // namespace marlune::launcher
