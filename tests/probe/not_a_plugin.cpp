// Libraries that sit where a plug-in is expected but are not one: built once without a
// SetSymbols export, and once with a SetSymbols that returns no record.
#include "plugindef.h"

#ifdef NULL_RECORD
extern "C" PLUGINDEF_EXPORT Symbols* PLUGINDEF_CALL SetSymbols(void) {
  return nullptr;
}
#else
extern "C" PLUGINDEF_EXPORT int NotSetSymbols(void) {
  return 0;
}
#endif
