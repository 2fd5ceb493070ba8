/*
 * Loads a decoder plug-in with dlopen, finds its SetSymbols entry and calls it once for the
 * plug-in's symbol record, refusing a library whose record lacks FindHeader or ReadByte. Each
 * failure after dlopen closes the handle before throwing, so a failed constructor leaves nothing
 * loaded. Moves hand the handle over and null the source, so only one object calls dlclose for it.
 */
#include "plugin_library.h"

#include <dlfcn.h>

#include <utility>

namespace nastro {

PluginLibrary::PluginLibrary(const std::filesystem::path& path) : m_path(path) {
  // RTLD_LOCAL: every plug-in exports the same name, SetSymbols.
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    // dlerror is read at once, since a later dl call would replace the message.
    const char* why = dlerror();  // NOLINT(concurrency-mt-unsafe): glibc keeps it per thread
    throw PluginLoadError(path.string() +
                          ": cannot load plug-in: " + (why ? why : "unknown error"));
  }
  // POSIX returns symbols as void*; converting to a function pointer is the documented use.
  void* entry = dlsym(m_handle, "SetSymbols");
  if (entry == nullptr) {
    release();
    throw PluginLoadError(path.string() + ": not a plug-in: it does not export SetSymbols");
  }
  m_set_symbols = reinterpret_cast<SetSymbolsFunction>(entry);
  m_symbols = m_set_symbols();
  if (m_symbols == nullptr || m_symbols->FindHeader == nullptr || m_symbols->ReadByte == nullptr) {
    release();
    throw PluginLoadError(path.string() + ": not a plug-in: its symbol table is incomplete");
  }
}

PluginLibrary::~PluginLibrary() {
  release();
}

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_handle(std::exchange(other.m_handle, nullptr)),
      m_set_symbols(std::exchange(other.m_set_symbols, nullptr)),
      m_symbols(std::exchange(other.m_symbols, nullptr)) {}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
  // Without this check a self-move would close the library and then copy back null pointers.
  if (this != &other) {
    release();
    m_path = std::move(other.m_path);
    m_handle = std::exchange(other.m_handle, nullptr);
    m_set_symbols = std::exchange(other.m_set_symbols, nullptr);
    m_symbols = std::exchange(other.m_symbols, nullptr);
  }
  return *this;
}

std::string PluginLibrary::caption() const {
  return m_symbols->Caption != nullptr ? std::string(m_symbols->Caption) : std::string();
}

void PluginLibrary::release() noexcept {
  // Clearing every pointer makes a later release, as from the destructor of a moved-from object,
  // do nothing.
  if (m_handle != nullptr) dlclose(m_handle);
  m_handle = nullptr;
  m_symbols = nullptr;
  m_set_symbols = nullptr;
}

}  // namespace nastro
