// A loaded decoder plug-in: RAII over dlopen/dlsym/dlclose.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "plugindef.h"

namespace nastro {

class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PluginLibrary {
 public:
  // Loads the library and calls its SetSymbols. Throws PluginLoadError naming the file
  // when it cannot be loaded, has no SetSymbols, or returns no record.
  explicit PluginLibrary(const std::filesystem::path& path);
  ~PluginLibrary();

  PluginLibrary(PluginLibrary&& other) noexcept;
  PluginLibrary& operator=(PluginLibrary&& other) noexcept;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // The plug-in's record, owned by the library and valid while it stays loaded.
  [[nodiscard]] Symbols& symbols() const { return *m_symbols; }
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
  [[nodiscard]] std::string caption() const;
  [[nodiscard]] SetSymbolsFunction set_symbols() const { return m_set_symbols; }

 private:
  void release() noexcept;

  std::filesystem::path m_path;
  void* m_handle = nullptr;
  SetSymbolsFunction m_set_symbols = nullptr;
  Symbols* m_symbols = nullptr;
};

}  // namespace nastro
