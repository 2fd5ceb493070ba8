#include "sibling.h"

#include <dlfcn.h>

#include "plugin_record.h"

namespace tl_alder {
namespace {

// Relative, with a '/', so the loader takes it from the working directory.
constexpr const char* k_sibling_path = "plugins/tl_maple.so";
// The texts name the library as it is called on every platform the format's users know.
constexpr const char* k_not_found = "Plug-in tl_maple.dll not found";
constexpr const char* k_not_valid = "Plug-in tl_maple.dll not valid";

// The sibling's messages are about the loader file, not about anything the host asked for.
void PLUGINDEF_CALL SilentReport(const char* /*text*/, uint16_t /*value*/) noexcept {}

}  // namespace

bool Sibling::Bind() noexcept {
  Release();
  m_handle = dlopen(k_sibling_path, RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    plugindef::Tell(k_not_found);
    return false;
  }
  // POSIX hands symbols out as void*; converting to a function pointer is its documented use.
  void* entry = dlsym(m_handle, "SetSymbols");
  Symbols* symbols = entry != nullptr ? reinterpret_cast<SetSymbolsFunction>(entry)() : nullptr;
  // A record without its operations would be called through null pointers.
  if (symbols == nullptr || symbols->FindHeader == nullptr || symbols->ReadByte == nullptr) {
    plugindef::Tell(k_not_valid);
    Release();
    return false;
  }
  m_symbols = symbols;
  m_symbols->GetPulse = plugindef::g_record.GetPulse;
  m_symbols->IsStopped = plugindef::g_record.IsStopped;
  m_symbols->Report = &SilentReport;
  return true;
}

void Sibling::Release() noexcept {
  if (m_handle != nullptr) dlclose(m_handle);
  m_handle = nullptr;
  m_symbols = nullptr;
}

}  // namespace tl_alder
