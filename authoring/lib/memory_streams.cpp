/*
 * Adapts Bytes to the package code's ByteSink and ByteSource. VectorSinkInit points the sink's
 * context back at the VectorSink itself, so it must keep its address while written to;
 * AppendToVector reaches the vector through that context.
 */
#include "authoring/lib/memory_streams.h"

#include <new>
#include <stdexcept>

namespace zev {

namespace {

int AppendToVector(ByteSink* sink, const void* data, uint32_t size)
{
    Bytes& bytes = *static_cast<VectorSink*>(sink->context)->bytes;
    const uint8_t* begin = static_cast<const uint8_t*>(data);
    try {
        bytes.insert(bytes.end(), begin, begin + size);
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

}  // namespace

void VectorSinkInit(VectorSink* out, Bytes* bytes)
{
    out->sink.write = AppendToVector;
    out->sink.context = out;
    out->sink.written = 0;
    out->sink.systemError = 0;
    out->bytes = bytes;
}

void BytesSourceInit(ByteSource* source, const uint8_t* data, size_t size)
{
    // MemorySourceInit takes a uint32_t size, so larger buffers are refused instead of truncated.
    if (size > UINT32_MAX) throw std::length_error("4 GiB or more cannot be read as one package");
    MemorySourceInit(source, data, uint32_t(size));
}

void BytesSourceInit(ByteSource* source, const Bytes& bytes)
{
    BytesSourceInit(source, bytes.data(), bytes.size());
}

}  // namespace zev
