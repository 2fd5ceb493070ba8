// tl_maple, bound for the length of one search: loaded from plugins/ in the working
// directory, wired to this plug-in's host with its own reports silenced, and released
// when the binding goes out of scope (or earlier, by Release).
#pragma once

#include <cstdint>

#include "plugindef.h"

namespace tl_alder {

class Sibling {
 public:
  Sibling() = default;
  ~Sibling() { Release(); }
  Sibling(const Sibling&) = delete;
  Sibling& operator=(const Sibling&) = delete;
  Sibling(Sibling&&) = delete;
  Sibling& operator=(Sibling&&) = delete;

  // Loads and wires the sibling. When it cannot, tells the host why and returns false,
  // holding nothing.
  bool Bind() noexcept;
  void Release() noexcept;

  // Only between a successful Bind and Release.
  void FindHeader(TapeHeader& header) noexcept { m_symbols->FindHeader(&header); }
  uint8_t ReadByte() noexcept { return m_symbols->ReadByte(); }

 private:
  void* m_handle = nullptr;
  Symbols* m_symbols = nullptr;
};

}  // namespace tl_alder
