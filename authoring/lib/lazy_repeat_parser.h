// Chooses which repeats of a new file's own bytes a compact record copies, the quick way: at each
// position the repeat that saves most by a rough fixed price of its command, put off by a byte when
// the next byte starts a better one. In a changed file, whose literal spans are short and lie
// between commands that read the old file, it often beats the priced parse: those prices learn only
// from the repeats the parse took, and a file that starts with few takes ever fewer.
#ifndef ZEV_AUTHORING_LAZY_REPEAT_PARSER_H
#define ZEV_AUTHORING_LAZY_REPEAT_PARSER_H

#include <cstdint>
#include <vector>

#include "authoring/lib/memory_streams.h"
#include "authoring/lib/repeat_finder.h"
#include "authoring/lib/repeat_parser.h"
#include "package/compact_model.h"

namespace zev {

class LazyRepeatParser {
public:
    // chainLimit: the places the finder looks at per position (RepeatFinder).
    LazyRepeatParser(const Bytes& data, int chainLimit);

    // The repeats worth a command inside the literal span [begin, end), in order and apart. Spans
    // are asked for in order: a distance named again is cheaper.
    std::vector<Repeat> Parse(size_t begin, size_t end);

private:
    RepeatCandidate Best(size_t position, size_t end);
    int64_t Gain(const RepeatCandidate& candidate) const;

    RepeatFinder finder_;
    std::vector<RepeatCandidate> found_;
    uint32_t recent_[COMPACT_RECENT_DISTANCES] = {};  // as the decoder will hold them
};

}  // namespace zev

#endif
