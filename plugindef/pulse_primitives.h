// The pulse decoding primitives that every plug-in carries: pulse -> bit by a threshold,
// bits -> byte in the format's bit order, the two kinds of block sync, and the checked
// byte reader. Each plug-in instantiates PulseCodec with its own constants.
//
// Stop handling follows one rule everywhere: a test is made first, and IsStopped is asked
// only when the test has not already decided. A stop never cuts a step short; the search
// runs through what it has left, and the caller decides what to do next.
#pragma once

#include <cstdint>

#include "plugin_record.h"

namespace plugindef {

enum class BitOrder : uint8_t { MostSignificantFirst, LeastSignificantFirst };

inline constexpr uint8_t k_pilot_byte = 0x02;

template <int32_t Threshold, BitOrder Order>
struct PulseCodec {
  static constexpr int32_t k_threshold = Threshold;
  static constexpr BitOrder k_order = Order;

  // A pulse longer than the threshold is a 1; one of exactly the threshold, or a
  // negative one, is a 0.
  static uint8_t ReadBit() noexcept { return NextPulse() > k_threshold ? 1 : 0; }

  // Shifts one bit into a byte register the way this format sends its bits, so that
  // after eight shifts the first bit has the value 128 (MSB first) or 1 (LSB first).
  static constexpr uint8_t ShiftIn(uint8_t reg, uint8_t bit) noexcept {
    if constexpr (Order == BitOrder::MostSignificantFirst) {
      return static_cast<uint8_t>((reg << 1) | bit);
    } else {
      return static_cast<uint8_t>((bit << 7) | (reg >> 1));
    }
  }

  // Eight bits, no framing. Never asks IsStopped.
  static uint8_t ReadRawByte() noexcept {
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) byte = ShiftIn(byte, ReadBit());
    return byte;
  }

  // Shifts bits in until the register holds a pilot byte or the host says stop. The
  // register compares only after a new bit is in, so a pilot byte already in it on entry
  // does not count.
  static uint8_t HuntPilotBits(uint8_t reg) noexcept {
    do {
      reg = ShiftIn(reg, ReadBit());
    } while (reg != k_pilot_byte && !HostSaysStop());
    return reg;
  }

  // Skips the rest of a pilot; returns the first byte that is not a pilot byte.
  static uint8_t SkipPilot(uint8_t reg) noexcept {
    while (reg == k_pilot_byte && !HostSaysStop()) reg = ReadRawByte();
    return reg;
  }

  // Finds a block that starts with one or more pilot bytes and the countdown
  // From, From-1, ..., 1, and returns the byte after the countdown. The first pilot byte
  // may start at any bit; from there on the stream is byte-aligned.
  //
  // After a stop the countdown still runs on the register: it reads at least one byte,
  // and more while they match. A failed countdown asks once more, and only a second stop
  // returns; otherwise the hunt resumes with the byte after the mismatch still in the
  // register.
  template <uint8_t From>
  static uint8_t SyncCountdown() noexcept {
    uint8_t reg = 0;
    for (;;) {
      reg = SkipPilot(HuntPilotBits(reg));
      uint8_t expected = From;
      bool failed = false;
      while (expected != 0 && !failed) {
        if (reg == expected) {
          --expected;
        } else {
          failed = true;
        }
        reg = ReadRawByte();
      }
      if (!failed || HostSaysStop()) return reg;
    }
  }

  // Finds a block that starts with one or more pilot bytes followed by the two marker
  // bytes. The header starts with the next byte. After a stop it still reads the byte
  // after the pilot and the second marker byte, asking again at each later test; it keeps
  // no memory of the stop, so a later "go on" resumes the search.
  template <uint8_t First, uint8_t Second>
  static void SyncMarker() noexcept {
    uint8_t reg = 0;
    for (;;) {
      HuntPilotBits(reg);
      reg = SkipPilot(ReadRawByte());
      if (reg != First && !HostSaysStop()) continue;
      const uint8_t second = ReadRawByte();
      if (second != Second && !HostSaysStop()) continue;
      return;
    }
  }
};

// Module-level state of a plug-in whose format ends a file with an XOR checksum.
// FindHeader sets the addresses and Position := StartAddress; ReadCheckedByte uses them.
struct PluginState {
  uint16_t StartAddress = 0;
  uint16_t EndAddress = 0;
  uint16_t Position = 0;
  uint16_t Checksum = 0;

  void Begin(uint16_t start, uint16_t end) noexcept {
    StartAddress = start;
    EndAddress = end;
    Position = start;
  }
};

// ReadByte of a format with an XOR checksum after the last data byte. The first call of a
// file clears the checksum; the call that reaches EndAddress also reads the checksum byte
// and reports the outcome. The data byte is returned whatever that outcome.
template <class Codec, PluginState& State>
uint8_t PLUGINDEF_CALL ReadCheckedByte() noexcept {
  if (State.Position == State.StartAddress) State.Checksum = 0;
  const uint8_t byte = Codec::ReadRawByte();
  State.Checksum = static_cast<uint16_t>(State.Checksum ^ byte);
  State.Position = static_cast<uint16_t>(State.Position + 1);
  if (State.Position == State.EndAddress) {
    const uint8_t expected = Codec::ReadRawByte();
    Tell(expected == State.Checksum ? "Successful" : "Checksum error!");
  }
  return byte;
}

// ReadByte of a format without a checksum.
template <class Codec>
uint8_t PLUGINDEF_CALL ReadPlainByte() noexcept {
  return Codec::ReadRawByte();
}

// Reads a 16-bit value stored low byte first.
template <class Codec>
uint16_t ReadWordLowFirst() noexcept {
  const uint8_t low = Codec::ReadRawByte();
  const uint8_t high = Codec::ReadRawByte();
  return static_cast<uint16_t>(low | (high << 8));
}

// Reads a 16-bit value stored high byte first.
template <class Codec>
uint16_t ReadWordHighFirst() noexcept {
  const uint8_t high = Codec::ReadRawByte();
  const uint8_t low = Codec::ReadRawByte();
  return static_cast<uint16_t>((high << 8) | low);
}

// Reads and drops count bytes.
template <class Codec>
void SkipBytes(int count) noexcept {
  for (int i = 0; i < count; ++i) Codec::ReadRawByte();
}

// The codec of a format's row in the format registry (formats/format_registry.h), read at
// compile time through DecoderFactsOf: its threshold and its bit order, whose enum has the
// same names as ours.
template <class RowOrder>
constexpr BitOrder SameBitOrder(RowOrder order) {
  return order == RowOrder::MostSignificantFirst ? BitOrder::MostSignificantFirst
                                                 : BitOrder::LeastSignificantFirst;
}
// The registry keeps thresholds in host units as doubles. Pulses are whole units, so a
// pulse is longer than a threshold exactly when it is longer than the threshold's whole
// part.
consteval int32_t WholeUnits(double threshold) {
  return static_cast<int32_t>(threshold);
}
template <const auto& Format>
using FormatCodec = PulseCodec<WholeUnits(Format.threshold), SameBitOrder(Format.order)>;

}  // namespace plugindef
