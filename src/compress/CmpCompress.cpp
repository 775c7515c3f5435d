#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "compress/CmpTables.h"
#include "compress/Compress.h"

namespace {

constexpr unsigned kMinMatch = 3;  // sent as the 4-bit field 2
constexpr unsigned kMaxMatch = 255 + kMinMatch;
constexpr unsigned kLiteralLengthSymbols = kLiteralCount + kLengthCodes;
// Code lengths we produce; the format allows 31, but short codes keep decoding on the fast
// lookup path and cost almost nothing in size.
constexpr unsigned kCodeLengthLimit = 15;

// Match search effort, in the spirit of zlib's best level.
constexpr unsigned kHashBits = 15;
constexpr unsigned kMaxChain = 1024;
constexpr unsigned kGoodLength = 32;   // a match this long cuts the lazy search to a quarter
constexpr unsigned kNiceLength = 258;  // a match this long ends the search
constexpr unsigned kTooFar = 4096;     // a 3-byte match further back costs more than literals

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

    // Appends the n low bits of v, most significant first; n is at most 32.
    void Put(uint32_t v, unsigned n) {
        if (n == 0) return;
        bits_ |= uint64_t(v) << (64 - count_ - n);
        count_ += n;
        if (count_ >= 32) {
            PutWord(uint32_t(bits_ >> 32));
            bits_ <<= 32;
            count_ -= 32;
        }
    }
    // The reader ignores bytes after the last whole word, so the tail is padded to a word.
    void Flush() {
        if (count_ != 0) PutWord(uint32_t(bits_ >> 32));
        bits_ = 0;
        count_ = 0;
    }

private:
    void PutWord(uint32_t w) {
        uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        out_.insert(out_.end(), b, b + 4);
    }

    std::vector<uint8_t>& out_;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
};

struct Tables {
    // Fixed run code of every run-entry byte.
    uint16_t runCode[256];
    uint8_t runBits[256];
    // Length - kMinMatch to its length code, distance - 1 to its distance code.
    uint8_t lengthCode[256];
    uint8_t distanceCode[kMaxDistance];

    Tables() {
        for (const RunCodeRow& row : kRunCodeRows)
            for (unsigned i = 0; i < row.count; ++i) {
                uint8_t byte = kRunBytes[row.lastIndex - i];
                runCode[byte] = uint16_t(row.lowest + i);
                runBits[byte] = row.length;
            }
        for (unsigned c = 0; c + 1 < kLengthCodes; ++c)
            for (unsigned e = 0; e < (1u << kLengthExtra[c]); ++e)
                lengthCode[kLengthBase[c] + e] = uint8_t(c);
        lengthCode[255] = kLengthCodes - 1;  // the one code without extra bits
        for (unsigned c = 0; c < kDistanceCodes; ++c)
            for (unsigned e = 0; e < (1u << kDistanceExtra[c]); ++e)
                distanceCode[kDistanceBase[c] + e] = uint8_t(c);
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

// Huffman code lengths for the used symbols, at most `limit` bits; needs two or more used.
void BuildLengths(const uint32_t* freq, unsigned n, unsigned limit, uint8_t* lengths) {
    std::vector<uint32_t> scaled(freq, freq + n);
    for (;;) {
        struct Node {
            uint64_t weight;
            int parent;
        };
        std::vector<std::pair<uint64_t, unsigned>> leaves;
        for (unsigned s = 0; s < n; ++s)
            if (scaled[s] != 0) leaves.push_back({scaled[s], s});
        std::sort(leaves.begin(), leaves.end());

        // Two-queue construction: leaves in weight order, internal nodes in creation order.
        const size_t leafCount = leaves.size();
        std::vector<Node> nodes(2 * leafCount - 1);
        for (size_t i = 0; i < leafCount; ++i) nodes[i] = {leaves[i].first, -1};
        size_t nextLeaf = 0, nextInner = leafCount, end = leafCount;
        auto take = [&]() {
            if (nextLeaf < leafCount &&
                (nextInner == end || nodes[nextLeaf].weight <= nodes[nextInner].weight))
                return nextLeaf++;
            return nextInner++;
        };
        while (end < nodes.size()) {
            size_t a = take(), b = take();
            nodes[end] = {nodes[a].weight + nodes[b].weight, -1};
            nodes[a].parent = nodes[b].parent = int(end);
            ++end;
        }
        // Parents come after their children, so one backward pass gives every depth.
        std::vector<unsigned> depth(nodes.size(), 0);
        unsigned maxDepth = 0;
        for (size_t i = nodes.size() - 1; i-- > 0;) {
            depth[i] = depth[size_t(nodes[i].parent)] + 1;
            if (i < leafCount) maxDepth = std::max(maxDepth, depth[i]);
        }
        if (maxDepth <= limit) {
            std::fill(lengths, lengths + n, 0);
            for (size_t i = 0; i < leafCount; ++i) lengths[leaves[i].second] = uint8_t(depth[i]);
            return;
        }
        // Too deep: flatten the statistics and try again.
        for (uint32_t& f : scaled)
            if (f != 0) f = (f >> 1) | 1;
    }
}

// One alphabet's code for a block: the lengths that go into the table and the code values.
struct Code {
    unsigned n = 0;  // alphabet size sent in the table
    bool single = false;
    uint8_t lengths[kLiteralLengthSymbols] = {};
    uint32_t codes[kLiteralLengthSymbols] = {};

    void Build(const uint32_t* freq, unsigned size) {
        unsigned used = 0, last = 0;
        for (unsigned s = 0; s < size; ++s)
            if (freq[s] != 0) {
                ++used;
                last = s;
            }
        std::fill(lengths, lengths + size, 0);
        single = used == 1;
        if (used == 0) {
            n = 0;
            return;
        }
        n = last + 1;
        // A lone symbol is sent as an alphabet without lengths whose last symbol it is; it
        // then costs no bits at all.
        if (single) return;
        BuildLengths(freq, n, kCodeLengthLimit, lengths);
        // Canonical assignment with inverted bits: codes count down from the top of the
        // space that the shorter lengths leave.
        unsigned count[kMaxCodeLength + 1] = {};
        for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
        uint32_t next[kMaxCodeLength + 1] = {};
        uint32_t v = 0;
        for (unsigned len = 1; len <= kCodeLengthLimit; ++len) {
            v = 2 * v + 1;
            next[len] = v;
            v -= count[len];
        }
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s] != 0) codes[s] = next[lengths[s]]--;
    }

    void Put(BitWriter& out, unsigned s) const { out.Put(codes[s], lengths[s]); }
};

// Writes runs of one code length with the cheapest split into pieces of 1 to 8.
void PutRuns(BitWriter& out, const Tables& t, unsigned runLength, unsigned length) {
    std::vector<uint32_t> cost(runLength + 1, 0);
    std::vector<uint8_t> piece(runLength + 1, 0);
    for (unsigned i = 1; i <= runLength; ++i) {
        cost[i] = UINT32_MAX;
        for (unsigned r = 1; r <= 8 && r <= i; ++r) {
            uint32_t c = cost[i - r] + t.runBits[((r - 1) << 5) | length];
            if (c < cost[i]) {
                cost[i] = c;
                piece[i] = uint8_t(r);
            }
        }
    }
    // Pieces come out in reverse, which is as good: any order covers the same symbols.
    for (unsigned i = runLength; i != 0; i -= piece[i]) {
        uint8_t byte = uint8_t(((piece[i] - 1) << 5) | length);
        out.Put(t.runCode[byte], t.runBits[byte]);
    }
}

void PutTable(BitWriter& out, const Tables& t, const Code& code) {
    out.Put(code.n, 16);
    unsigned s = code.n;
    while (s != 0) {
        unsigned length = code.lengths[s - 1];
        unsigned run = 0;
        while (s != 0 && code.lengths[s - 1] == length) {
            --s;
            ++run;
        }
        PutRuns(out, t, run, length);
    }
}

// Tokens: a literal byte, or kMatchFlag | (length - kMinMatch) << 16 | (distance - 1).
constexpr uint32_t kMatchFlag = 0x80000000u;

void PutBlock(BitWriter& out, const Tables& t, const std::vector<uint32_t>& tokens) {
    uint32_t litFreq[kLiteralLengthSymbols] = {};
    uint32_t distFreq[kDistanceCodes] = {};
    for (uint32_t tok : tokens) {
        if (tok & kMatchFlag) {
            ++litFreq[kLiteralCount + t.lengthCode[(tok >> 16) & 0xFF]];
            ++distFreq[t.distanceCode[tok & 0xFFFF]];
        } else {
            ++litFreq[tok];
        }
    }
    Code lit, dist;
    lit.Build(litFreq, kLiteralLengthSymbols);
    dist.Build(distFreq, kDistanceCodes);
    PutTable(out, t, lit);
    PutTable(out, t, dist);
    out.Put(uint32_t((tokens.size() + kBlockUnit - 1) / kBlockUnit - 1), 4);
    for (uint32_t tok : tokens) {
        if (!(tok & kMatchFlag)) {
            lit.Put(out, tok);
            continue;
        }
        unsigned length = (tok >> 16) & 0xFF;
        unsigned lc = t.lengthCode[length];
        lit.Put(out, kLiteralCount + lc);
        out.Put(length - kLengthBase[lc], kLengthExtra[lc]);
        unsigned distance = tok & 0xFFFF;
        unsigned dc = t.distanceCode[distance];
        dist.Put(out, dc);
        out.Put(distance - kDistanceBase[dc], kDistanceExtra[dc]);
    }
}

// Hash chains over the last 32 KiB.
class MatchFinder {
public:
    MatchFinder(const uint8_t* src, size_t len)
        : src_(src), len_(len), head_(size_t(1) << kHashBits, -1), prev_(kMaxDistance, -1) {}

    void Insert(size_t pos) {
        if (pos + kMinMatch > len_) return;
        uint32_t h = Hash(pos);
        prev_[pos & (kMaxDistance - 1)] = head_[h];
        head_[h] = int64_t(pos);
    }

    // The longest match for pos (already inserted) that beats `better`; its length, or 0.
    unsigned Longest(size_t pos, unsigned better, unsigned& distance) const {
        size_t avail = len_ - pos;
        if (avail < kMinMatch) return 0;
        unsigned maxLen = unsigned(std::min<size_t>(kMaxMatch, avail));
        unsigned chain = better >= kGoodLength ? kMaxChain / 4 : kMaxChain;
        // Candidates stay strictly inside the window, so their chain slots are still theirs.
        int64_t limit = int64_t(pos) - int64_t(kMaxDistance);
        unsigned best = std::max(better, kMinMatch - 1);
        if (best >= maxLen) return 0;
        const uint8_t* here = src_ + pos;
        int64_t cand = prev_[pos & (kMaxDistance - 1)];
        for (; cand >= 0 && cand > limit && chain != 0; --chain) {
            const uint8_t* there = src_ + cand;
            if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
                unsigned l = 2;
                while (l < maxLen && there[l] == here[l]) ++l;
                if (l > best) {
                    best = l;
                    distance = unsigned(pos - size_t(cand));
                    if (l >= kNiceLength || l == maxLen) break;
                }
            }
            cand = prev_[size_t(cand) & (kMaxDistance - 1)];
        }
        return best > std::max(better, kMinMatch - 1) ? best : 0;
    }

private:
    uint32_t Hash(size_t pos) const {
        const uint8_t* p = src_ + pos;
        uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    const uint8_t* src_;
    size_t len_;
    std::vector<int64_t> head_;
    std::vector<int64_t> prev_;
};

}  // namespace

bool CmpCompress(const void* srcVoid, size_t srcLen, std::vector<uint8_t>& out) {
    out.clear();
    if (srcLen == 0) return true;
    if (!srcVoid) return false;
    const uint8_t* src = static_cast<const uint8_t*>(srcVoid);
    const Tables& t = GetTables();

    BitWriter bits(out);
    bits.Put(kMethodPlain, 4);
    bits.Put(kMinMatch - 1, 4);

    std::vector<uint32_t> tokens;
    tokens.reserve(kMaxBlockSymbols);
    auto emit = [&](uint32_t tok) {
        tokens.push_back(tok);
        if (tokens.size() == kMaxBlockSymbols) {
            PutBlock(bits, t, tokens);
            tokens.clear();
        }
    };

    // Lazy matching: a match found at one position is held back for one step in case the
    // next position starts a longer one.
    MatchFinder finder(src, srcLen);
    size_t pos = 0;
    unsigned prevLen = 0, prevDist = 0;
    bool pending = false;  // the byte before pos is not yet emitted
    while (pos < srcLen) {
        finder.Insert(pos);
        unsigned curDist = 0;
        unsigned curLen = 0;
        if (prevLen < kNiceLength) curLen = finder.Longest(pos, prevLen, curDist);
        if (curLen == kMinMatch && curDist > kTooFar) curLen = 0;
        if (prevLen >= kMinMatch && curLen <= prevLen) {
            emit(kMatchFlag | (prevLen - kMinMatch) << 16 | (prevDist - 1));
            size_t end = pos - 1 + prevLen;
            for (++pos; pos < end; ++pos) finder.Insert(pos);
            prevLen = 0;
            pending = false;
            continue;
        }
        if (pending) emit(src[pos - 1]);
        pending = true;
        prevLen = curLen;
        prevDist = curDist;
        ++pos;
    }
    if (pending) emit(src[srcLen - 1]);
    if (!tokens.empty()) PutBlock(bits, t, tokens);
    bits.Flush();

    // A stream no shorter than its input would be taken for stored data; store instead.
    if (out.size() >= srcLen) out.assign(src, src + srcLen);
    return true;
}
