#include "boot_reader.h"

#include <dlfcn.h>

#include "plugin_record.h"

namespace tl_burner {
namespace {

// Relative, with a '/', so the loader takes it from the working directory.
constexpr const char* k_sibling_path = "plugins/tl_maple.so";

// The sibling's callbacks are plain functions, so what they share lives here, for the
// length of one Search.
LeaderWatch* g_watch = nullptr;
uint8_t (*g_block)[plugindef::k_header_block_length] = nullptr;
bool g_block_read = false;

int32_t PLUGINDEF_CALL WatchedPulse() noexcept {
  if (g_watch->synced()) return 0;
  const int32_t length = plugindef::NextPulse();
  g_watch->Feed(length);
  return length;
}

uint8_t PLUGINDEF_CALL StopWhenSynced() noexcept {
  return g_watch->synced() || plugindef::HostSaysStop() ? 1 : 0;
}

void PLUGINDEF_CALL KeepHeaderBlock(const char* text, uint16_t /*value*/) noexcept {
  if (plugindef::ParseHeaderBlock(text, *g_block)) g_block_read = true;
}

}  // namespace

bool BootReader::Bind() noexcept {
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
  return true;
}

void BootReader::Release() noexcept {
  if (m_handle != nullptr) dlclose(m_handle);
  m_handle = nullptr;
  m_symbols = nullptr;
}

bool BootReader::Search(LeaderWatch& watch,
                        uint8_t (&block)[plugindef::k_header_block_length]) noexcept {
  if (m_symbols == nullptr) {
    while (!watch.synced() && !plugindef::HostSaysStop()) watch.Feed(plugindef::NextPulse());
    return false;
  }
  g_watch = &watch;
  g_block = &block;
  g_block_read = false;
  // Written before every search: the host may have written its own into the same record.
  m_symbols->GetPulse = &WatchedPulse;
  m_symbols->IsStopped = &StopWhenSynced;
  m_symbols->Report = &KeepHeaderBlock;
  TapeHeader header{};
  m_symbols->FindHeader(&header);
  g_watch = nullptr;
  g_block = nullptr;
  return g_block_read;
}

}  // namespace tl_burner
