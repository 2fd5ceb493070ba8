// The library's one export. Linked into every plug-in, so each library has its own.
#include "plugin_record.h"

extern "C" PLUGINDEF_EXPORT Symbols* PLUGINDEF_CALL SetSymbols(void) {
  return &plugindef::g_record;
}
