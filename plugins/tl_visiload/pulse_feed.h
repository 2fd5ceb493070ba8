// The pulses this plug-in and its sibling read: first any put back (the pilot a search
// watched go by while the sibling was reading), then the host's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tl_visiload {

int32_t TakePulse() noexcept;
// The pulses are read again, in order, before any of the host's. Holds up to
// k_put_back_capacity with those already waiting; the rest are dropped.
void PutBack(const int32_t* pulses, std::size_t count) noexcept;
void DropPutBack() noexcept;

inline constexpr std::size_t k_put_back_capacity = 4096;

}  // namespace tl_visiload
