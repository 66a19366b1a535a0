// Digests of every export's output over a fixed set of generated inputs: the
// rows of tests/contracts at their awkward sizes, the size of the concurrency
// test and, for per-pixel exports, a 640 x 480 frame; and the forms that go
// through the C library's sine and cosine over every phase value. The recorded file
// (digests.txt, written by golden_record on x86-64) pins every result byte,
// padding a simd form writes included, so a change of results on any
// processor fails the golden test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace golden {

struct Digest {
  std::string name;   // exported name
  std::string shape;  // the call's size, as the contract rows describe it
  uint64_t value;
};

// Every row at every golden size, in the order of the rows.
std::vector<Digest> compute_digests();

// The processor's reciprocal estimate (x86-64's rcpps) over every float of
// [1, 2). Its bits are the maker's choice within the stated error (two x86-64
// makers give different ones), so the simd forms built on it are pinned only
// on a processor whose estimate digest is the recording's. Not on other
// processors (their estimate is another instruction): value 0.
Digest reciprocal_estimate_digest();

// The simd forms whose result rests on the reciprocal estimate (phase and
// confidence, parallax): pinned per estimate digest.
bool estimate_dependent(const std::string& name);

// "name<TAB>shape<TAB>16 hex digits" lines.
std::string format(const Digest& d);
bool parse(const std::string& line, Digest& d);

}  // namespace golden
