/*
 * Fills one side of the buffer from the other at construction. Decompressing reads the 4-byte
 * little-endian length prefix, sizes the output to it and inflates the rest in one uncompress
 * call. Compressing copies the input, deflates it after a 4-byte gap and writes the length into
 * that gap. Each zlib result code maps to a numbered message recorded through bv_errs, and the
 * object keeps whatever bytes were produced even when a message was recorded.
 */
#include "http/compressed_buffer.h"

#include <zlib.h>

namespace brenvik {

namespace {

constexpr int kMsgNoMemory = 5889;
constexpr int kMsgBufferTooSmall = 5890;
constexpr int kMsgInvalidData = 5891;
constexpr int kMsgUnknownZipError = 5892;
constexpr int kMsgLengthDiffers = 5893;
constexpr int kMsgTooLong = 5894;
constexpr int kMsgZeroLength = 5895;

// Needs at least 4 bytes, and decompress calls it only on more than 4. The bytes 01 02 00 00 give
// 0x0201, which is 513.
uint32_t readLittleEndian32(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

CompressedBuffer::CompressedBuffer(bool decompressFlag, std::string_view data) {
    if (decompressFlag)
        decompress(data);
    else
        compress(data);
}

void CompressedBuffer::decompress(std::string_view data) {
    // An input with no stream after the prefix records nothing and leaves both results empty.
    if (data.size() <= 4) return;
    compressed_ = data;
    uint32_t expected = readLittleEndian32(data);
    // Checked before the output is allocated, so the prefix never sizes it above kMaxUncompressed.
    if (expected > kMaxUncompressed) {
        setError(kMsgInvalidData);
        return;
    }
    std::string out(expected, '\0');
    uLongf produced = expected;
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &produced,
                        reinterpret_cast<const Bytef*>(data.data() + 4), data.size() - 4);
    switch (rc) {
        case Z_OK: break;
        case Z_BUF_ERROR: setError(kMsgBufferTooSmall, static_cast<unsigned long>(produced)); break;
        case Z_MEM_ERROR: setError(kMsgNoMemory); break;
        case Z_DATA_ERROR: setError(kMsgInvalidData); break;
        default: setError(kMsgUnknownZipError); break;
    }
    // Also runs after a zlib failure, so one call can record two messages; the output is then cut
    // to what zlib wrote.
    if (produced != expected)
        setError(kMsgLengthDiffers, static_cast<unsigned>(expected), static_cast<unsigned long>(produced));
    out.resize(produced);
    uncompressed_ = std::move(out);
}

void CompressedBuffer::compress(std::string_view data) {
    if (data.size() > kMaxUncompressed) {
        setError(kMsgTooLong, static_cast<unsigned long>(data.size()),
                 static_cast<unsigned long>(kMaxUncompressed));
        return;
    }
    if (data.empty()) {
        setError(kMsgZeroLength);
        return;
    }
    uncompressed_ = data;
    uLong bound = compressBound(data.size());
    std::string out(bound + 4, '\0');
    uLongf deflated = bound;
    int rc = ::compress(reinterpret_cast<Bytef*>(out.data() + 4), &deflated,
                        reinterpret_cast<const Bytef*>(data.data()), data.size());
    switch (rc) {
        case Z_OK: break;
        case Z_BUF_ERROR: setError(kMsgBufferTooSmall, static_cast<unsigned long>(data.size())); break;
        case Z_MEM_ERROR: setError(kMsgNoMemory); break;
        default: setError(kMsgUnknownZipError); break;
    }
    // After a failure only the 4-byte prefix remains in compressed_, while the uncompressed copy
    // is kept.
    if (rc != Z_OK) deflated = 0;
    uint32_t length = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    out.resize(deflated + 4);
    compressed_ = std::move(out);
}

}  // namespace brenvik
