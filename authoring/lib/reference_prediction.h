// How far the references of an executable explain its differences from its old version: each
// reference of the old file is carried across the matches the compact encoder finds (its position
// and its target each moved with the match that holds it) and its bytes in the new file predicted.
// The ceiling of what a record that sends only the references the matches do not predict can save.
#ifndef ZEV_AUTHORING_REFERENCE_PREDICTION_H
#define ZEV_AUTHORING_REFERENCE_PREDICTION_H

#include <cstdint>
#include <vector>

#include "authoring/lib/compact_matcher.h"
#include "authoring/lib/memory_streams.h"
#include "package/executable_references.h"

namespace zev {

struct ReferencePrediction {
    bool executable = false;      // both files are images of the same format
    uint64_t oldReferences = 0;
    uint64_t newReferences = 0;
    uint64_t predicted = 0;         // new references whose bytes a carried old one gives exactly
    uint64_t predictedChanged = 0;  // of them, those whose bytes differ from the old bytes matched to them
    uint64_t wrong = 0;             // carried references whose bytes the new file does not hold
    uint64_t matchedBytes = 0;      // new bytes made by matches
    uint64_t differingBytes = 0;    // of them, those that differ from their old byte
    uint64_t explainedBytes = 0;    // of them, those a right prediction gives
    uint64_t spoiledBytes = 0;      // matched bytes equal to their old byte that a wrong prediction changes
};

// The references of data, sorted by position (none when it is not an executable).
std::vector<ExecutableReference> ListExecutableReferences(const Bytes& data, ExecutableImage* image);

// The prediction over the matches of commands (as FindCompactCommands gives them for the files).
ReferencePrediction PredictReferences(const Bytes& oldData, const Bytes& newData,
                                      const std::vector<CompactCommand>& commands);

}  // namespace zev

#endif
