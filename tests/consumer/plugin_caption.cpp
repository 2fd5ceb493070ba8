// plugin_caption PLUGIN.so: loads one decoder plug-in through the C ABI alone and prints
// its caption.
#include <dlfcn.h>

#include <cstdio>

#include "plugindef.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plugin_caption PLUGIN.so\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "plugin_caption: %s\n", dlerror());
    return 1;
  }
  // POSIX hands symbols out as void*; converting to a function pointer is its documented use.
  auto set_symbols = reinterpret_cast<SetSymbolsFunction>(dlsym(library, "SetSymbols"));
  const Symbols* symbols = set_symbols != nullptr ? set_symbols() : nullptr;
  if (symbols == nullptr || symbols->Caption == nullptr) {
    std::fprintf(stderr, "plugin_caption: %s has no SetSymbols record\n", argv[1]);
    dlclose(library);
    return 1;
  }
  std::printf("%s\n", symbols->Caption);
  dlclose(library);
  return 0;
}
