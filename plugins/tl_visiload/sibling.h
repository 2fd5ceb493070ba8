// tl_maple, bound for the length of one search for a boot file: loaded from plugins/ in the
// working directory, fed through this plug-in's own pulse feed and stop question (so that
// a search can turn it off when a Visiload pilot goes by), its reports silenced, and
// released when the binding goes out of scope.
#pragma once

#include <cstdint>

#include "plugindef.h"

namespace tl_visiload {

class Sibling {
 public:
  Sibling() = default;
  ~Sibling() { Release(); }
  Sibling(const Sibling&) = delete;
  Sibling& operator=(const Sibling&) = delete;
  Sibling(Sibling&&) = delete;
  Sibling& operator=(Sibling&&) = delete;

  // Loads and wires the sibling; false, holding nothing, when it cannot.
  bool Bind(int32_t(PLUGINDEF_CALL* get_pulse)(), uint8_t(PLUGINDEF_CALL* is_stopped)()) noexcept;
  void Release() noexcept;

  // Only between a successful Bind and Release.
  void FindHeader(TapeHeader& header) noexcept { m_symbols->FindHeader(&header); }
  uint8_t ReadByte() noexcept { return m_symbols->ReadByte(); }

 private:
  void* m_handle = nullptr;
  Symbols* m_symbols = nullptr;
};

}  // namespace tl_visiload
