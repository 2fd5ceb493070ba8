// tape_scan PLUGINS_DIR FORMAT TAPE: finds the plug-in for FORMAT in PLUGINS_DIR (the
// plugins/ folder), reads TAPE with the host library and prints each file found.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "file_status.h"
#include "plugin_catalog.h"
#include "plugin_library.h"
#include "scanner.h"
#include "tape_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tape_scan PLUGINS_DIR FORMAT TAPE\n");
    return 2;
  }
  try {
    const std::filesystem::path plugins_dir = argv[1];
    // ListPlugins gets the parent of PLUGINS_DIR, not the folder itself: for "build/plugins" it
    // lists from "build". A trailing slash changes this, since "build/plugins/" has
    // "build/plugins" as its parent.
    const std::vector<nastro::PluginEntry> plugins = nastro::ListPlugins(plugins_dir.parent_path());
    const nastro::PluginEntry* entry = nastro::FindPluginForFormat(plugins, argv[2]);
    if (entry == nullptr) {
      std::fprintf(stderr, "tape_scan: no plug-in for %s in %s\n", argv[2], argv[1]);
      return 1;
    }
    // The library comes from the matched entry's path, and the scan below uses that entry's
    // format.
    const nastro::PluginLibrary plugin(entry->path);
    const nastro::TapeFile tape = nastro::TapeFile::Open(argv[3]);
    const auto pulses = tape.OpenPulses();
    const nastro::ScanResult result = nastro::ScanTape(plugin, entry->format, *pulses, {});
    std::printf("%s (%s): %zu files\n", plugin.caption().c_str(), tape.info().container.c_str(),
                result.files.size());
    for (const nastro::FoundFile& file : result.files) {
      // The name is copied from its begin/end range so that %s gets a terminated string.
      const std::string name(file.name.begin(), file.name.end());
      std::printf("%s %s\n", name.c_str(), std::string(nastro::StatusText(file.status)).c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tape_scan: %s\n", error.what());
    return 1;
  }
  return 0;
}
