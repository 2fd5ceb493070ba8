// The one static Symbols record of a plug-in, as seen from inside the plug-in.
#pragma once

#include "plugindef.h"

namespace plugindef {

// Every plug-in defines this record exactly once, constant-initialised with
// MakeRecord(). Its load-time values are therefore in place the moment the dynamic
// loader has mapped the library, before any code of the plug-in runs, and the three
// host fields are null until the host writes them.
extern Symbols g_record;

constexpr Symbols MakeRecord(const char* caption, void(PLUGINDEF_CALL* find_header)(TapeHeader*),
                             uint8_t(PLUGINDEF_CALL* read_byte)()) noexcept {
  Symbols record{};
  record.ReadByte = read_byte;
  record.FindHeader = find_header;
  record.Caption = caption;
  record.FlagA = 1;
  record.FlagB = 1;
  return record;
}

// The host's callbacks, read from the record on every call: a host may write them again
// between two searches.
inline int32_t NextPulse() noexcept {
  return g_record.GetPulse();
}
inline bool HostSaysStop() noexcept {
  return g_record.IsStopped() != 0;
}
inline void Tell(const char* text, uint16_t value = 0) noexcept {
  g_record.Report(text, value);
}

}  // namespace plugindef
