// The voice-server double as a program: prints what a client needs to reach it,
// then reads one command per stdin line (see SfuDouble::command) until "quit"
// or the end of input.
//
//   marlune_sfu_double --token-key-hex HEX [--server-id ID] [--port N]
//                      [--health-port N] [--idle-timeout-ms N]
//
// The key can also come from the environment variable MARLUNE_SFU_TOKEN_KEY (hex).
#include <cstdlib>
#include <iostream>
#include <string>

#include "sfu_double.h"

namespace {

// Takes digits of either case, so "0aFF" appends 10 and 255. Empty or odd-length text is refused
// before anything is written, but a bad pair further on leaves the bytes before it in out, so the
// result counts only when this returns true.
bool hexToBytes(const std::string& hex, std::vector<std::uint8_t>& out) {
  if (hex.empty() || hex.size() % 2) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto byte = hex.substr(i, 2);
    // The digits are checked before std::stoul, which by itself takes a sign, leading blanks or a
    // "0x" prefix and throws when it finds no digits.
    if (byte.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  }
  return true;
}

int usage(const std::string& why) {
  std::cerr << "marlune_sfu_double: " << why << "\n"
            << "usage: marlune_sfu_double --token-key-hex HEX [--server-id ID] [--port N] "
               "[--health-port N] [--idle-timeout-ms N]\n";
  return 2;
}

}  // namespace

// Exits with 2 for a bad command line, 1 when the double cannot start and 0 after "quit" or the
// end of input.
int main(int argc, char** argv) {
  marlune::sfu_double::Options options;
  std::string keyHex;
  // Read before the options, so --token-key-hex overrides the environment.
  if (const char* env = std::getenv("MARLUNE_SFU_TOKEN_KEY")) keyHex = env;
  std::string port = "0", healthPort = "0";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Each option takes a value, so a lone last argument is refused here before its name is looked
    // at.
    if (i + 1 >= argc) return usage("missing value for " + a);
    const std::string v = argv[++i];
    if (a == "--token-key-hex") {
      keyHex = v;
    } else if (a == "--server-id") {
      options.serverId = v;
    } else if (a == "--port") {
      port = v;
    } else if (a == "--health-port") {
      healthPort = v;
    } else if (a == "--idle-timeout-ms") {
      options.idleTimeout = std::chrono::milliseconds(std::atol(v.c_str()));
    } else {
      return usage("unknown option " + a);
    }
  }
  if (!hexToBytes(keyHex, options.tokenKey)) return usage("a hex token key is required");
  options.listen = {"127.0.0.1:" + port, "[::1]:" + port};
  options.healthListen = "127.0.0.1:" + healthPort;

  marlune::sfu_double::SfuDouble sfu(options);
  std::string error;
  if (!sfu.start(&error)) {
    std::cerr << "marlune_sfu_double: " << error << "\n";
    return 1;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string fp;
  for (auto b : sfu.fingerprint()) {
    // High half first: 0x3f gives "3f".
    fp.push_back(kDigits[b >> 4]);
    fp.push_back(kDigits[b & 15]);
  }
  std::cout << "server-id " << sfu.serverId() << "\n"
            << "fingerprint " << fp << "\n"
            << "listen " << sfu.endpoint() << "\n";
  if (!sfu.endpointV6().empty()) std::cout << "listen " << sfu.endpointV6() << "\n";
  // "ready" comes last, so a reader that waits for it already has the address lines.
  std::cout << "health " << sfu.healthAddress() << "\n"
            << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.empty()) continue;
    std::cout << sfu.command(line) << std::flush;
  }
  sfu.stop();
  return 0;
}
