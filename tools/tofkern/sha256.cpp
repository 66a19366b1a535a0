/*
 * Computes SHA-256 digests of data given whole or in pieces. Sha256::update gathers input into
 * blocks of 64 bytes and hands full ones to either the portable rounds or the x86 SHA
 * instructions, which advance the same eight state words. hex pads the message, runs the last
 * block and formats the state, so it comes last, after every update. One switch, shared by all
 * hashers, can turn the processor instructions off.
 */
#include "sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#  include <cpuid.h>
#  include <immintrin.h>
#  define TOFKERN_CLI_SHA_NI 1
#endif

namespace tofkern_cli {

namespace {

// One constant per round, in round order; the vector code loads four at a time from index 4 * r.
constexpr uint32_t kRound[64] = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
                                 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
                                 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
                                 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
                                 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
                                 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
                                 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
                                 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
                                 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
                                 0xc67178f2};

// n must lie between 1 and 31, because a shift by 32 is undefined for a 32-bit value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

#ifdef TOFKERN_CLI_SHA_NI
// The SHA extensions of x86 processors: four rounds per instruction pair,
// about six times the speed of the portable rounds. Same result bit for bit.
__attribute__((target("sha,sse4.1"))) void blocks_sha_ni(uint32_t state[8], const uint8_t* p, size_t blocks) {
  // Reverses the bytes inside each 32-bit lane, since SHA-256 reads its words big-endian and x86
  // loads them little-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The round instruction wants the state as ABEF and CDGH, not in memory order, so it is
  // rearranged once here and restored after the last block.
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abef = state0, cdgh = state1;
    // A ring of the latest 16 schedule words; each new group of four overwrites the oldest.
    __m128i msg[4];
    for (int k = 0; k < 4; ++k)
      msg[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), byte_swap);
    for (int r = 0; r < 16; ++r) {
      __m128i m = msg[r % 4];
      if (r >= 4) {
        // The schedule: w[t] from w[t-16], w[t-15], w[t-7], w[t-2], four at a time.
        __m128i w = _mm_sha256msg1_epu32(msg[r % 4], msg[(r + 1) % 4]);
        // The shifted pair supplies w[t-7]: for r = 4, which makes words 16 to 19, it picks words
        // 9 to 12 out of msg[2] and msg[3].
        w = _mm_add_epi32(w, _mm_alignr_epi8(msg[(r + 3) % 4], msg[(r + 2) % 4], 4));
        m = msg[r % 4] = _mm_sha256msg2_epu32(w, msg[(r + 3) % 4]);
      }
      __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * r)));
      // Each instruction does two rounds with the two low lanes of k, so the shuffle below moves
      // the upper two down for the second. The old ABEF becomes the new CDGH, which is why the two
      // variables swap roles between the calls.
      state1 = _mm_sha256rnds2_epu32(state1, state0, k);
      k = _mm_shuffle_epi32(k, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, k);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF -> HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

// A plain bool without synchronisation, so it must not be changed while another thread is hashing.
bool processor_instructions = true;

// The processor is queried once and the answer kept, while the switch is read at every call and
// can change later. Turning it on does not force the instructions on a processor that lacks them.
bool has_sha_ni() {
  // CPUID: SSE4.1 is leaf 1 ECX bit 19, the SHA extensions leaf 7 EBX bit 29.
  static const bool yes = [] {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19))) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
  }();
  return yes && processor_instructions;
}
#endif

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Reads exactly 64 bytes at p and folds them into state_. All sums wrap modulo 2^32, as the
// algorithm requires.
void Sha256::block(const uint8_t* p) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t)
    w[t] = uint32_t{p[4 * t]} << 24 | uint32_t{p[4 * t + 1]} << 16 | uint32_t{p[4 * t + 2]} << 8 |
           uint32_t{p[4 * t + 3]};
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int t = 0; t < 64; ++t) {
    const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move down from h to a, so each is copied before it is overwritten; e must take
    // d before d changes.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adds the result to the state from before the block, which chains each block to those before
  // it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

// Tops up a partial block first, then hashes full blocks straight from the input and keeps the
// rest. With 10 bytes pending, 100 new ones give 54 to complete a block and leave 46. Between
// calls pending_bytes_ stays below 64.
void Sha256::update(const void* data, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  total_bytes_ += bytes;
  if (pending_bytes_ > 0) {
    const size_t take = bytes < 64 - pending_bytes_ ? bytes : 64 - pending_bytes_;
    std::memcpy(pending_ + pending_bytes_, p, take);
    pending_bytes_ += take;
    p += take;
    bytes -= take;
    if (pending_bytes_ < 64) return;
    block(pending_);
    pending_bytes_ = 0;
  }
#ifdef TOFKERN_CLI_SHA_NI
  if (bytes >= 64 && has_sha_ni()) {
    blocks_sha_ni(state_, p, bytes / 64);
    p += bytes / 64 * 64;
    bytes %= 64;
  }
#endif
  for (; bytes >= 64; p += 64, bytes -= 64) block(p);
  std::memcpy(pending_, p, bytes);
  pending_bytes_ = bytes;
}

// Call once per object: the padding goes through update and the state is not reset, so a second
// call would give another digest.
std::string Sha256::hex() {
  // Taken before the padding, because update also counts the padding bytes.
  const uint64_t bits = total_bytes_ * 8;
  const uint8_t one = 0x80, zero = 0;
  // The 0x80 byte and the zeros fill up to byte 56, leaving 8 for the length. A message of 3 bytes
  // gets 52 zeros and fits one block; one of 60 bytes spills into a second.
  update(&one, 1);
  while (pending_bytes_ != 56) update(&zero, 1);
  uint8_t length[8];
  for (int k = 0; k < 8; ++k) length[k] = static_cast<uint8_t>(bits >> (56 - 8 * k));
  update(length, 8);
  static const char digits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (int k = 0; k < 32; ++k) {
    // Takes the high byte of each word first: k = 5 reads word 1 shifted right by 16.
    const uint8_t byte = static_cast<uint8_t>(state_[k / 4] >> (24 - 8 * (k % 4)));
    out[2 * k] = digits[byte >> 4];
    out[2 * k + 1] = digits[byte & 15];
  }
  return out;
}

void sha256_use_processor_instructions(bool use) {
#ifdef TOFKERN_CLI_SHA_NI
  processor_instructions = use;
#else
  (void)use;
#endif
}

std::string sha256_hex(const void* data, size_t bytes) {
  Sha256 s;
  s.update(data, bytes);
  return s.hex();
}

}  // namespace tofkern_cli
