#include "seqfetch/bv_picalc.h"

#include "common/error_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Report positions of this module. Those marked "new" are this code's
// own (no earlier version reported there); the others are the established ones.
constexpr int kLineNoConvergence = 179;  // M345

struct PkRow {
    double sideChain;
    double cTerminal;
    double nTerminal;
};

// One row per letter A to Z. Only the terminal columns are read; the side
// chains use the constants below.
constexpr PkRow pKTable[26] = {
    {0.0, 3.55, 7.59},   // A
    {0.0, 0.0, 0.0},     // B
    {9.0, 3.55, 7.5},    // C
    {4.05, 4.55, 7.5},   // D
    {4.45, 4.75, 7.7},   // E
    {0.0, 3.55, 7.5},    // F
    {0.0, 3.55, 7.5},    // G
    {5.98, 3.55, 7.5},   // H
    {0.0, 3.55, 7.5},    // I
    {0.0, 0.0, 0.0},     // J
    {10.0, 3.55, 7.5},   // K
    {0.0, 3.55, 7.5},    // L
    {0.0, 3.55, 7.0},    // M
    {0.0, 3.55, 7.5},    // N
    {0.0, 0.0, 0.0},     // O
    {0.0, 3.55, 8.36},   // P
    {0.0, 3.55, 7.5},    // Q
    {12.0, 3.55, 7.5},   // R
    {0.0, 3.55, 6.93},   // S
    {0.0, 3.55, 6.82},   // T
    {0.0, 0.0, 0.0},     // U
    {0.0, 3.55, 7.44},   // V
    {0.0, 3.55, 7.5},    // W
    {0.0, 0.0, 0.0},     // X
    {10.0, 3.55, 7.5},   // Y
    {0.0, 0.0, 0.0},     // Z
};

constexpr double pK_D = 4.05, pK_E = 4.45, pK_C = 9.0, pK_Y = 10.0;
constexpr double pK_H = 5.98, pK_K = 10.0, pK_R = 12.0;

constexpr int maxIterations = 1000;
constexpr double tolerance = 0.01;

bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }

// The pK values the ends can take (pKTable's terminal columns).
constexpr double kCTerminalPk[] = {0.0, 3.55, 4.55, 4.75};
constexpr double kNTerminalPk[] = {0.0, 7.59, 7.5, 7.7, 7.0, 8.36, 6.93, 6.82, 7.44};
constexpr int kCTerminalCount = static_cast<int>(std::size(kCTerminalPk));
constexpr int kNTerminalCount = static_cast<int>(std::size(kNTerminalPk));

template <std::size_t N>
constexpr int slotOf(const double (&values)[N], double pK) {
    for (std::size_t i = 0; i < N; ++i)
        if (values[i] == pK) return static_cast<int>(i);
    return -1;
}

constexpr bool everyTerminalPkHasASlot() {
    for (const PkRow& row : pKTable)
        if (slotOf(kCTerminalPk, row.cTerminal) < 0 || slotOf(kNTerminalPk, row.nTerminal) < 0) return false;
    return true;
}
static_assert(everyTerminalPkHasASlot(), "a terminal pK value of the table has no slot");

// The powers of ten at one pH of the bisection, each the very value pow
// gives, so that results stay bit-exact: 10^(pK - pH) of D, E, C, Y and of
// the C-terminus, 10^(pH - pK) of H, K, R and of the N-terminus. Every
// protein's bisection starts at pH 7 and halves its interval, so a request
// of many proteins visits the same few thousand pH values again and again.
// The side chains' seven are made together; each end's when first asked for
// (NaN, which no power of ten is, until then). The first steps' are kept
// in a tree (below); of the later steps, a small table serves the first
// proteins (a one-protein run touches a page or two of it), and a request
// that keeps missing moves to a large one.
struct PowersAtPh {
    uint64_t pHBits;  // 0 (pH +0.0, never a midpoint): empty
    double sideChain[7];
    double cTerminal[kCTerminalCount];
    double nTerminal[kNTerminalCount];
};

// Makes e the entry of pH (bits: its bytes): the side chains' powers now,
// the termini's when first asked for.
void fillPowers(PowersAtPh& e, double pH, uint64_t bits) {
    e.pHBits = bits;
    e.sideChain[0] = std::pow(10.0, pK_D - pH);
    e.sideChain[1] = std::pow(10.0, pK_E - pH);
    e.sideChain[2] = std::pow(10.0, pK_C - pH);
    e.sideChain[3] = std::pow(10.0, pK_Y - pH);
    e.sideChain[4] = std::pow(10.0, pH - pK_H);
    e.sideChain[5] = std::pow(10.0, pH - pK_K);
    e.sideChain[6] = std::pow(10.0, pH - pK_R);
    for (double& v : e.cTerminal) v = std::nan("");
    for (double& v : e.nTerminal) v = std::nan("");
}

PowersAtPh& powersAt(double pH) {
    constexpr int kSmallBits = 5;
    // 4,096 entries (672 KB): as many hits as 32,768 in a request of
    // 100,000 proteins, and a sixth of the pages, which every worker of a
    // long answer faults in for a table of its own.
    constexpr int kLargeBits = 12;
    constexpr int kMissesBeforeLarge = 1 << 12;
    static PowersAtPh small[1 << kSmallBits];
    static PowersAtPh* large = nullptr;
    static int misses = 0;
    uint64_t bits;
    std::memcpy(&bits, &pH, sizeof bits);
    const uint64_t hash = bits * 0x9E3779B97F4A7C15ull;
    PowersAtPh& e = large ? large[hash >> (64 - kLargeBits)] : small[hash >> (64 - kSmallBits)];
    if (e.pHBits == bits && bits != 0) return e;
    fillPowers(e, pH, bits);
    // Never freed: it serves until the process ends. Without memory the
    // small table goes on serving.
    if (large == nullptr && ++misses == kMissesBeforeLarge)
        large = new (std::nothrow) PowersAtPh[std::size_t{1} << kLargeBits]();
    return e;
}

// 10^(pK - pH) of the C-terminus (slot: its pK's place in kCTerminalPk).
double cTerminalPower(PowersAtPh& at, double pH, int slot) {
    double& v = at.cTerminal[slot];
    if (std::isnan(v)) v = std::pow(10.0, kCTerminalPk[slot] - pH);
    return v;
}

// 10^(pH - pK) of the N-terminus.
double nTerminalPower(PowersAtPh& at, double pH, int slot) {
    double& v = at.nTerminal[slot];
    if (std::isnan(v)) v = std::pow(10.0, pH - kNTerminalPk[slot]);
    return v;
}

// The first kTreeLevels steps of the bisection, which every protein takes:
// step d's pH is one of 2^d, the same from protein to protein (the same
// halvings of the same interval). Their powers are kept by place in the
// tree (node 1 the first step, 2n and 2n + 1 the next after n), filled as
// they are first met, or all at once by prepareIsoelectricPoints; the later
// steps go through powersAt.
constexpr int kTreeLevels = 12;
constexpr double kLowestPh = 0.0, kHighestPh = 14.0;
PowersAtPh tree[1 << kTreeLevels];

// The entry of node at pH, its side chains made if it is empty.
PowersAtPh& treeAt(unsigned node, double pH) {
    PowersAtPh& e = tree[node];
    uint64_t bits;
    std::memcpy(&bits, &pH, sizeof bits);
    if (e.pHBits == bits) return e;
    fillPowers(e, pH, bits);
    return e;
}

// Fills node (at depth) and the nodes below it, the interval halved as the
// bisection halves it.
void fillTree(unsigned node, int depth, double low, double high) {
    const double pH = (high - low) * 0.5 + low;
    PowersAtPh& e = treeAt(node, pH);
    for (int slot = 0; slot < kCTerminalCount; ++slot) cTerminalPower(e, pH, slot);
    for (int slot = 0; slot < kNTerminalCount; ++slot) nTerminalPower(e, pH, slot);
    if (depth + 1 == kTreeLevels) return;
    fillTree(2 * node, depth + 1, low, pH);
    fillTree(2 * node + 1, depth + 1, pH, high);
}

constexpr int ERR_PI_NO_CONVERGE = 345;

// The charged residues, in the order of the charge's terms.
constexpr char kCharged[7] = {'D', 'E', 'C', 'Y', 'H', 'K', 'R'};

// Each byte's place in kCharged; 7 for the others.
struct ChargedSlots {
    uint8_t slot[256] = {};
    constexpr ChargedSlots() {
        for (int c = 0; c < 256; ++c) slot[c] = 7;
        for (uint8_t k = 0; k < 7; ++k) slot[static_cast<unsigned char>(kCharged[k])] = k;
    }
};
constexpr ChargedSlots kChargedSlot;

// How often each charged residue occurs in residues[0..n). A request of
// many proteins counts every residue, so with SSE2 sixteen bytes are
// compared with each letter at once, in byte counters summed before they
// can overflow.
void countCharged(const unsigned char* residues, size_t n, int (&counts)[7]) {
    size_t i = 0;
#if defined(__SSE2__)
    // Written out letter by letter, so that every counter stays in a register.
    const __m128i d = _mm_set1_epi8('D'), e = _mm_set1_epi8('E'), c = _mm_set1_epi8('C'), y = _mm_set1_epi8('Y'),
                  h = _mm_set1_epi8('H'), k = _mm_set1_epi8('K'), r = _mm_set1_epi8('R');
    const __m128i zero = _mm_setzero_si128();
    auto add = [&](int& count, __m128i sum) {
        const __m128i total = _mm_sad_epu8(sum, zero);
        count += _mm_cvtsi128_si32(total) + _mm_extract_epi16(total, 4);
    };
    while (n - i >= 16) {
        const size_t blocks = std::min<size_t>((n - i) / 16, 255);
        __m128i sd = zero, se = zero, sc = zero, sy = zero, sh = zero, sk = zero, sr = zero;
        for (size_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residues + i));
            sd = _mm_sub_epi8(sd, _mm_cmpeq_epi8(v, d));
            se = _mm_sub_epi8(se, _mm_cmpeq_epi8(v, e));
            sc = _mm_sub_epi8(sc, _mm_cmpeq_epi8(v, c));
            sy = _mm_sub_epi8(sy, _mm_cmpeq_epi8(v, y));
            sh = _mm_sub_epi8(sh, _mm_cmpeq_epi8(v, h));
            sk = _mm_sub_epi8(sk, _mm_cmpeq_epi8(v, k));
            sr = _mm_sub_epi8(sr, _mm_cmpeq_epi8(v, r));
        }
        add(counts[0], sd);
        add(counts[1], se);
        add(counts[2], sc);
        add(counts[3], sy);
        add(counts[4], sh);
        add(counts[5], sk);
        add(counts[6], sr);
    }
#endif
    for (; i < n; ++i) {
        const int slot = kChargedSlot.slot[residues[i]];
        if (slot < 7) ++counts[slot];
    }
}

}  // namespace

void prepareIsoelectricPoints() {
    static bool filled = false;
    if (!filled) fillTree(1, 0, kLowestPh, kHighestPh);
    filled = true;
}

double calcIsoelectricPoint(const char* sequence, int jobNumber, int length) {
    int counts[7] = {};
    size_t n = 0;
    if (sequence != nullptr) {
        n = strnlen(sequence, length < 0 ? SIZE_MAX : static_cast<size_t>(length));
        countCharged(reinterpret_cast<const unsigned char*>(sequence), n, counts);
    }

    double cTermPk = 0.0, nTermPk = 0.0;
    if (n > 0) {
        const char first = sequence[0], last = sequence[n - 1];
        if (isCapital(first)) nTermPk = pKTable[first - 'A'].nTerminal;
        if (isCapital(last)) cTermPk = pKTable[last - 'A'].cTerminal;
    }

    const int cSlot = slotOf(kCTerminalPk, cTermPk);
    const int nSlot = slotOf(kNTerminalPk, nTermPk);
    double count[7];  // in kCharged's order
    for (int k = 0; k < 7; ++k) count[k] = counts[k];
    double low = kLowestPh, high = kHighestPh;
    unsigned node = 1;
    for (int i = 0; i < maxIterations; ++i) {
        const double pH = (high - low) * 0.5 + low;
        // Terms are summed in a fixed order so results are reproducible to the bit.
        PowersAtPh& at = i < kTreeLevels ? treeAt(node, pH) : powersAt(pH);
        const double* power = at.sideChain;
        double charge = 0.0;
        charge -= count[0] / (power[0] + 1.0);
        charge -= count[1] / (power[1] + 1.0);
        charge -= count[2] / (power[2] + 1.0);
        charge -= count[3] / (power[3] + 1.0);
        charge -= 1.0 / (cTerminalPower(at, pH, cSlot) + 1.0);
        charge += count[4] / (power[4] + 1.0);
        charge += count[5] / (power[5] + 1.0);
        charge += count[6] / (power[6] + 1.0);
        charge += 1.0 / (nTerminalPower(at, pH, nSlot) + 1.0);
        if (std::fabs(charge) < tolerance) return pH;
        if (charge > 0.0)
            low = pH;
        else
            high = pH;
        node = 2 * node + (charge > 0.0 ? 1 : 0);
    }

    std::string start(sequence != nullptr ? sequence : "", n < 19 ? n : 19);
    errorReporter.reportChecked<ERR_PI_NO_CONVERGE>(jobNumber, kLineNoConvergence, "bv_picalc", maxIterations, start);
    return 0.0;
}
