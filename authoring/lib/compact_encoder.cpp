#include "authoring/lib/compact_encoder.h"

#include <stdexcept>

namespace zev {

// Placeholder until the encoder lands.
Bytes EncodeCompactRecord(const Bytes&, const Bytes&, const CompactEncodeOptions&)
{
    throw std::runtime_error("compact records are not written yet");
}

}  // namespace zev
