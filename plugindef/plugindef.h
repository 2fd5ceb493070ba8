/*
 * plugindef.h: the C ABI between a tape host and a decoder plug-in.
 *
 * A plug-in is a shared library that exports one function, SetSymbols. It returns the
 * plug-in's one static Symbols record. The plug-in fills its own fields when the library
 * is loaded; the host writes its three callbacks into the record and then drives the
 * plug-in through FindHeader and ReadByte. Nothing else passes between the two.
 *
 * Protocol, from the host's side:
 *   1. Load the library, call SetSymbols(), keep the address it returns.
 *   2. Write GetPulse, IsStopped and Report into the record before the first FindHeader.
 *   3. Call FindHeader(buffer) with a TapeHeader of its own.
 *   4. Call ReadByte() once per data byte, in address order, at most
 *      (EndAddress - StartAddress) times in wrapping 16-bit arithmetic. A plug-in with a
 *      checksum verifies it inside the call that returns the last byte.
 *   5. Repeat from 3 for the next file; unload the library when done.
 *
 * Threading: one thread of control. The plug-in calls GetPulse, IsStopped and Report back
 * on the host's thread, from inside FindHeader or ReadByte, and keeps its decoder state
 * at module level, so one loaded library serves one host and one tape at a time.
 *
 * Plug-ins that host other plug-ins: a plug-in may load a sibling plug-in and drive it
 * through this same protocol, passing the host's GetPulse and IsStopped on. The dynamic
 * loader hands out one copy of a library per process, so if the host has loaded that
 * sibling too, both write the host fields of the same record. A host must therefore
 * write its three callbacks again before every FindHeader it calls.
 *
 * Errors: no function returns a status and no C++ exception ever crosses this boundary.
 * Plug-ins tell the host about problems only as Report texts; IsStopped is the host's
 * only way to end a search early.
 */
#ifndef NASTRO_PLUGINDEF_H
#define NASTRO_PLUGINDEF_H

/* A C header too: C spellings (typedef, (void), <stdint.h>) are meant. */
/* NOLINTBEGIN(modernize-use-using, modernize-redundant-void-arg, modernize-deprecated-headers) */
#include <stddef.h>
#include <stdint.h>

/* PLUGINDEF_CALL: the platform's C calling convention, in every function declarator. */
#if defined(_WIN32) && !defined(_WIN64)
#define PLUGINDEF_CALL __cdecl
#else
#define PLUGINDEF_CALL
#endif

/* PLUGINDEF_EXPORT: marks SetSymbols as the library's one exported symbol. */
#if defined(_WIN32)
#define PLUGINDEF_EXPORT __declspec(dllexport)
#else
#define PLUGINDEF_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * TapeHeader: what FindHeader found. 20 bytes.
 * Owned by the caller of FindHeader, which lends it for the length of the call; the
 * plug-in never keeps or frees it. Which fields a plug-in writes after a stop differs
 * per plug-in; a host that reads it after a stopped search gets whatever was written.
 */
typedef struct TapeHeader {
  /* Load address of the first data byte, host byte order. */
  uint16_t StartAddress;
  /* The address after the last data byte. The file holds (EndAddress - StartAddress)
   * bytes in wrapping 16-bit arithmetic, so an end below the start is valid. */
  uint16_t EndAddress;
  /* The 16 name bytes as they came from tape: not NUL-terminated, may hold NULs inside.
   * Formats that carry no name fill it with 16 spaces (0x20). */
  uint8_t FileName[16];
} TapeHeader;

/*
 * Symbols: the plug-in's symbol table. One static instance per loaded library, living as
 * long as the library is loaded, zero-filled until the plug-in's load-time values are set.
 * Fields 1-3 are written by the host, fields 4-8 by the plug-in at load time.
 */
typedef struct Symbols {
  /* 1. Host writes; plug-in calls from FindHeader and ReadByte.
   * Returns the length of the next pulse of the recording, in host units (one sample
   * period at 44,100 Hz). A pulse is one full cycle, falling edge to falling edge.
   * After the end of the tape the host keeps answering, with 0. */
  int32_t(PLUGINDEF_CALL* GetPulse)(void);

  /* 2. Host writes; plug-in calls from its search loops.
   * Non-zero means: give up the current search or wait. The plug-in then runs through
   * the steps it has left and returns from FindHeader without reporting a file. */
  uint8_t(PLUGINDEF_CALL* IsStopped)(void);

  /* 3. Host writes; plug-in calls only from inside FindHeader or ReadByte.
   * Receives a message: text is an 8-bit NUL-terminated string owned by the plug-in and
   * valid only during the call; value is the address for address messages, else 0. */
  void(PLUGINDEF_CALL* Report)(const char* text, uint16_t value);

  /* 4. Plug-in writes at load; host calls once per data byte after FindHeader.
   * Blocks for the pulses of one byte and returns it. A plug-in with a checksum reads and
   * verifies the checksum byte inside the call that returns the last data byte. */
  uint8_t(PLUGINDEF_CALL* ReadByte)(void);

  /* 5. Plug-in writes at load; host calls to find the next file.
   * Blocks until the next file's header has been read from the pulse stream, fills
   * *header (caller-owned, at least 20 bytes) and reports the file through Report. */
  void(PLUGINDEF_CALL* FindHeader)(TapeHeader* header);

  /* 6. Plug-in writes at load; host reads. The format's display name: a static
   * NUL-terminated string owned by the plug-in, valid while the library is loaded. */
  const char* Caption;

  /* 7, 8. Plug-in writes 1 into both at load; no plug-in reads them. */
  uint8_t FlagA;
  uint8_t FlagB;
} Symbols;

/* SetSymbols: exported by every plug-in. No arguments; returns the address of the
 * plug-in's Symbols record and does nothing else. Every call returns the same address. */
typedef Symbols*(PLUGINDEF_CALL* SetSymbolsFunction)(void);
PLUGINDEF_EXPORT Symbols* PLUGINDEF_CALL SetSymbols(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout is fixed: host and plug-in write into each other's memory. */
#ifdef __cplusplus
#define PLUGINDEF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PLUGINDEF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

PLUGINDEF_STATIC_ASSERT(sizeof(TapeHeader) == 20, "TapeHeader is 20 bytes");
PLUGINDEF_STATIC_ASSERT(offsetof(TapeHeader, StartAddress) == 0, "TapeHeader.StartAddress");
PLUGINDEF_STATIC_ASSERT(offsetof(TapeHeader, EndAddress) == 2, "TapeHeader.EndAddress");
PLUGINDEF_STATIC_ASSERT(offsetof(TapeHeader, FileName) == 4, "TapeHeader.FileName");

#if UINTPTR_MAX == 0xFFFFFFFFu
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, GetPulse) == 0, "Symbols.GetPulse (32-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, IsStopped) == 4, "Symbols.IsStopped (32-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, Report) == 8, "Symbols.Report (32-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, ReadByte) == 12, "Symbols.ReadByte (32-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, FindHeader) == 16, "Symbols.FindHeader (32-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, Caption) == 20, "Symbols.Caption (32-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, FlagA) == 24, "Symbols.FlagA (32-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, FlagB) == 25, "Symbols.FlagB (32-bit)");
PLUGINDEF_STATIC_ASSERT(sizeof(Symbols) == 28, "Symbols is 28 bytes (32-bit)");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, GetPulse) == 0, "Symbols.GetPulse (64-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, IsStopped) == 8, "Symbols.IsStopped (64-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, Report) == 16, "Symbols.Report (64-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, ReadByte) == 24, "Symbols.ReadByte (64-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, FindHeader) == 32, "Symbols.FindHeader (64-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, Caption) == 40, "Symbols.Caption (64-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, FlagA) == 48, "Symbols.FlagA (64-bit)");
PLUGINDEF_STATIC_ASSERT(offsetof(Symbols, FlagB) == 49, "Symbols.FlagB (64-bit)");
PLUGINDEF_STATIC_ASSERT(sizeof(Symbols) == 56, "Symbols is 56 bytes (64-bit)");
#else
#error "plugindef.h: unsupported pointer width"
#endif

/* NOLINTEND(modernize-use-using, modernize-redundant-void-arg, modernize-deprecated-headers) */
#endif /* NASTRO_PLUGINDEF_H */
