// One voice party as a process of its own (the engine is one per process): joins
// through libmarlune_audio.so with the given devices and key, then answers one
// command per stdin line with one line on stdout.
//
//   audio_party --endpoint E --channel C --user U --token T --fingerprint HEX
//               --input DEV --output DEV [--key HEX] [--stage] [--mute] [--deafen]
//               [--volume USER=GAIN] [--no-fec] [--no-nack]
// Prints "connected" or "refused <last error>". Commands: "stats", "lost", "rebind",
// "mute 0|1", "deafen 0|1", "quit".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "marlune/marlune_audio.h"

namespace {

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string take(char* text) {
  std::string s = text ? text : "";
  audio_free_string(text);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string endpoint, channel, user, token, fingerprint, input, output, key;
  std::vector<std::pair<std::string, float>> volumes;
  bool stage = false, mute = false, deafen = false, fec = true, nack = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--endpoint")
      endpoint = next();
    else if (a == "--channel")
      channel = next();
    else if (a == "--user")
      user = next();
    else if (a == "--token")
      token = next();
    else if (a == "--fingerprint")
      fingerprint = next();
    else if (a == "--input")
      input = next();
    else if (a == "--output")
      output = next();
    else if (a == "--key")
      key = next();
    else if (a == "--stage")
      stage = true;
    else if (a == "--mute")
      mute = true;
    else if (a == "--deafen")
      deafen = true;
    else if (a == "--no-fec")
      fec = false;
    else if (a == "--no-nack")
      nack = false;
    else if (a == "--volume") {
      const std::string v = next();
      const auto eq = v.find('=');
      volumes.emplace_back(v.substr(0, eq), std::stof(v.substr(eq + 1)));
    } else {
      std::cerr << "audio_party: unknown argument " << a << "\n";
      return 2;
    }
  }
  if (!audio_init()) {
    std::cout << "refused " << take(audio_get_last_error()) << std::endl;
    return 1;
  }
  if (!audio_set_input_device(input.c_str()) || !audio_set_output_device(output.c_str())) {
    std::cout << "refused " << take(audio_get_last_error()) << std::endl;
    return 1;
  }
  audio_set_fec(fec);
  audio_set_nack(nack);
  audio_set_stage_mode(stage);
  audio_set_mute(mute);
  audio_set_deafen(deafen);
  for (const auto& [u, g] : volumes) audio_set_user_volume(u.c_str(), g);
  if (!key.empty()) {
    const auto k = from_hex(key);
    if (k.size() != 32) return 2;
    audio_set_channel_key(k.data());
  }
  const auto fp = from_hex(fingerprint);
  if (fp.size() != 48) return 2;
  if (!audio_connect(endpoint.c_str(), channel.c_str(), user.c_str(), token.c_str(), fp.data())) {
    std::cout << "refused " << take(audio_get_last_error()) << std::endl;
    return 0;
  }
  std::cout << "connected" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    if (line == "stats") {
      std::cout << take(audio_get_debug_stats()) << std::endl;
    } else if (line == "lost") {
      std::cout << (audio_is_connection_lost() ? "true" : "false") << std::endl;
    } else if (line == "rebind") {
      std::cout << (audio_rebind_transport() ? "true" : "false") << std::endl;
    } else if (line.rfind("mute ", 0) == 0) {
      audio_set_mute(line[5] == '1');
      std::cout << "ok" << std::endl;
    } else if (line.rfind("deafen ", 0) == 0) {
      audio_set_deafen(line[7] == '1');
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "error: unknown command" << std::endl;
    }
  }
  audio_disconnect();
  return 0;
}
