// Byte sources and sinks over zevpack's vectors, for the package code in package/.
#ifndef ZEV_AUTHORING_MEMORY_STREAMS_H
#define ZEV_AUTHORING_MEMORY_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/byte_stream.h"

namespace zev {

using Bytes = std::vector<uint8_t>;

// Appends to bytes. An allocation that fails is a failed write: no exception passes into the
// package code, which is built without them.
struct VectorSink {
    ByteSink sink;
    Bytes* bytes;
};
void VectorSinkInit(VectorSink* out, Bytes* bytes);

// A source over bytes that must outlive it unchanged; throws std::length_error from 4 GiB on.
void BytesSourceInit(ByteSource* source, const Bytes& bytes);
void BytesSourceInit(ByteSource* source, const uint8_t* data, size_t size);

}  // namespace zev

#endif
