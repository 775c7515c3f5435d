// The system's compressed stream format: LZ77 with per-block Huffman codes, the match-length
// and distance buckets of Deflate, a run-length table encoding of our own and no end-of-block
// symbol. The reader always knows the unpacked size, so a stream carries no length of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Unpacks a stream into exactly dstLen bytes. When srcLen equals dstLen the source is stored
// data and is copied unchanged. Returns 1 on success; on any damage logs
// "CmpDecompress(): corrupt data" once at the error level and returns 0, leaving the
// destination contents undefined. Never reads or writes outside the two buffers.
int CmpDecompress(const void* src, size_t srcLen, void* dst, size_t dstLen);

// Packs srcLen bytes into out (replacing its contents) so that
// CmpDecompress(out, out.size(), dst, srcLen) gives the bytes back. The result is a stream
// shorter than the input, or, when packing does not pay, the input itself (stored data,
// recognised by its equal length). Returns false only for a null source with a length.
bool CmpCompress(const void* src, size_t srcLen, std::vector<uint8_t>& out);

// The packed form of scene files: the unpacked size as a 32-bit little-endian word, then the
// stream (or the stored bytes). Returns false for inputs of 4 GiB or more.
bool CmpCompressSceneForm(const void* src, size_t srcLen, std::vector<uint8_t>& out);

// Unpacks the scene-file form into out. A buffer too short to hold the size word, or whose
// stream is damaged, logs an error and returns false with out empty.
bool CmpDecompressSceneForm(const void* src, size_t srcLen, std::vector<uint8_t>& out);
