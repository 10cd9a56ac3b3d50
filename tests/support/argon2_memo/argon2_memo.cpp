// Test executables only. The client derives the same Argon2id keys again and
// again: a registration's verifier and login wrap, then every sign-in's proof
// and unwrap with the same password and salt, on the client's side and on the
// fake server's. This definition of libargon2's entry point is exported by the
// executable, so it takes the library's place in the whole process (the
// crypto library included); it runs the library's own derivation once per
// distinct input and hands its output back for every repeat.
#include <argon2.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using Derive = int (*)(argon2_context*);

Derive libraryDerive() {
  static const Derive derive = [] {
    // Where this definition shadows every use of the library, the linker may
    // have left the library out (as-needed): then it is opened by the path
    // the build links.
    void* symbol = dlsym(RTLD_NEXT, "argon2id_ctx");
    if (symbol == nullptr) {
      if (void* library = dlopen(MARLUNE_ARGON2_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
        symbol = dlsym(library, "argon2id_ctx");
      }
    }
    auto* found = reinterpret_cast<Derive>(symbol);
    if (found == nullptr) {
      std::fprintf(stderr, "argon2 memo: libargon2's argon2id_ctx not found\n");
      std::abort();
    }
    return found;
  }();
  return derive;
}

void append(std::string& key, const void* bytes, std::size_t size) {
  const auto length = static_cast<std::uint64_t>(size);
  key.append(reinterpret_cast<const char*>(&length), sizeof length);
  if (size > 0) {
    key.append(static_cast<const char*>(bytes), size);
  }
}

// Everything the output depends on. The thread count does not change it.
std::string keyOf(const argon2_context& c) {
  std::string key;
  const std::uint32_t costs[] = {c.outlen, c.t_cost, c.m_cost, c.lanes, c.version};
  key.append(reinterpret_cast<const char*>(costs), sizeof costs);
  append(key, c.pwd, c.pwdlen);
  append(key, c.salt, c.saltlen);
  append(key, c.secret, c.secretlen);
  append(key, c.ad, c.adlen);
  return key;
}

std::mutex mutex;
std::map<std::string, std::string>& outputs() {
  static auto* map = new std::map<std::string, std::string>;  // lives to exit
  return *map;
}

}  // namespace

extern "C" int argon2id_ctx(argon2_context* context) {
  // Flags that clear the inputs, custom allocators, or a missing buffer: the
  // library's own path.
  if (context == nullptr || context->out == nullptr || context->flags != ARGON2_DEFAULT_FLAGS ||
      context->allocate_cbk != nullptr || context->free_cbk != nullptr) {
    return libraryDerive()(context);
  }
  const std::string key = keyOf(*context);
  {
    std::lock_guard lock(mutex);
    const auto found = outputs().find(key);
    if (found != outputs().end()) {
      std::memcpy(context->out, found->second.data(), found->second.size());
      return ARGON2_OK;
    }
  }
  const int rc = libraryDerive()(context);
  if (rc == ARGON2_OK) {
    std::lock_guard lock(mutex);
    outputs().emplace(key,
                      std::string(reinterpret_cast<const char*>(context->out), context->outlen));
  }
  return rc;
}
