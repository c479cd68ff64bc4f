#pragma once

// The container side of model files: payloads are held whole in memory, so that the header can
// carry their length and CRC-32 and a reader can tell a damaged payload before the scene-graph
// library parses it (its reader has no defence against damaged streams).

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/kvt_info.h"

namespace KVT {

// Fills the header's check fields for the payload.
void setPayloadCheck(KVTInfo& info, const char* data, std::size_t size);

enum class PayloadCheck {
  Absent,   // the header carries no check (files of other writers)
  Matches,  // length and CRC-32 agree
  Fails,    // damaged, cut or lengthened
};
PayloadCheck checkPayload(const KVTInfo& info, const std::vector<char>& payload);

// A container of cipher version 8 with the given type, its header carrying the payload's check.
// False when the stream failed; prints nothing.
bool writeCheckedContainer(std::ostream& out, const std::string& fileType, const char* data,
                           std::size_t size);

}  // namespace KVT
