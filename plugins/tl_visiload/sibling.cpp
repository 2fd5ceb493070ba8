#include "sibling.h"

#include <dlfcn.h>

namespace tl_visiload {
namespace {

// Relative, with a '/', so the loader takes it from the working directory.
constexpr const char* k_sibling_path = "plugins/tl_maple.so";

void PLUGINDEF_CALL SilentReport(const char* /*text*/, uint16_t /*value*/) noexcept {}

}  // namespace

bool Sibling::Bind(int32_t(PLUGINDEF_CALL* get_pulse)(),
                   uint8_t(PLUGINDEF_CALL* is_stopped)()) noexcept {
  Release();
  m_handle = dlopen(k_sibling_path, RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) return false;
  // POSIX hands symbols out as void*; converting to a function pointer is its documented use.
  void* entry = dlsym(m_handle, "SetSymbols");
  Symbols* symbols = entry != nullptr ? reinterpret_cast<SetSymbolsFunction>(entry)() : nullptr;
  if (symbols == nullptr || symbols->FindHeader == nullptr || symbols->ReadByte == nullptr) {
    Release();
    return false;
  }
  m_symbols = symbols;
  m_symbols->GetPulse = get_pulse;
  m_symbols->IsStopped = is_stopped;
  m_symbols->Report = &SilentReport;
  return true;
}

void Sibling::Release() noexcept {
  if (m_handle != nullptr) dlclose(m_handle);
  m_handle = nullptr;
  m_symbols = nullptr;
}

}  // namespace tl_visiload
