// A plug-in whose pilot is too short or too uneven to show as a leader tells where its
// block began: this line, told as soon as the sync has been read, with the pulses from the
// first pilot pulse to there. The host takes the last such line of a file.
#pragma once

namespace plugindef {

inline constexpr const char* k_lead_in_report = "Lead-in pulses:";

}  // namespace plugindef
