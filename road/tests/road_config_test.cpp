// Every impossible configuration field gives TOFKERN_ROAD_INVALID_CONFIG and
// a message naming it, leaving *road as it was; a wrong raw size or an
// output that was not configured fails process with the outputs and the road
// untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "road_fixture.h"
#include "tofkern_road.hpp"

namespace {

using tofkern_road_test::random_frame;
using tofkern_road_test::test_config;

// One row of the table in the test below: spoil turns a configuration that would be accepted into
// one that must be refused.
struct BadField {
  const char* field;  // the message starts with it
  std::function<void(tofkern_road_config&)> spoil;
};

// Walks the table, spoiling a fresh 64 x 48 configuration per row, so a failure can come only from
// that row's change.
TEST(RoadConfig, EveryImpossibleFieldIsNamed) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Rows that set several fields do so to leave just the named one impossible. For binning 16 the
  // height becomes 40 = 2 x 16 + 8, since 48 divides evenly, and image_height follows it so that
  // the intrinsics still match. The I8CP binning row asks for the phase alone because IQ is
  // refused for that layout. In the last row 36 x 2 = 72 pixels per band is refused, while
  // road_test.cpp runs width 36 with bands of 8 rows. Coefficient 23 counts because test_config
  // chooses the INDIRECT_12 model.
  const std::vector<BadField> cases = {
      {"size", [](auto& c) { c.size = 8; }},
      {"layout", [](auto& c) { c.layout = TOFKERN_ROAD_LAYOUTS; }},
      {"width", [](auto& c) { c.width = 0; }},
      {"height", [](auto& c) { c.height = 0; }},
      {"height", [](auto& c) { c.height = uint64_t{1} << 40; }},
      {"variant", [](auto& c) { c.variant = 2; }},
      {"outputs", [](auto& c) { c.outputs = 0; }},
      {"outputs", [](auto& c) { c.outputs = 0x800; }},
      {"outputs", [](auto& c) { c.layout = TOFKERN_ROAD_LAYOUT_I8CP, c.outputs = TOFKERN_ROAD_OUT_IQ; }},
      {"threads", [](auto& c) { c.threads = 5000; }},
      {"intrinsics.image_width", [](auto& c) { c.intrinsics.image_width = 63; }},
      {"intrinsics.fx", [](auto& c) { c.intrinsics.fx = 0; }},
      {"intrinsics.fy", [nan](auto& c) { c.intrinsics.fy = nan; }},
      {"intrinsics.cy", [inf](auto& c) { c.intrinsics.cy = inf; }},
      {"intrinsics.p2", [nan](auto& c) { c.intrinsics.p2 = nan; }},
      {"lens", [](auto& c) { c.lens = 3; }},
      {"range", [](auto& c) { c.range = 0; }},
      {"range", [nan](auto& c) { c.range = nan; }},
      {"binning", [](auto& c) { c.binning = 3; }},
      {"binning", [](auto& c) { c.binning = 0; }},
      {"binning", [](auto& c) { c.binning = 16, c.height = 40, c.intrinsics.image_height = 40; }},
      {"binning",
       [](auto& c) { c.layout = TOFKERN_ROAD_LAYOUT_I8CP, c.outputs = TOFKERN_ROAD_OUT_PHASE, c.binning = 2; }},
      {"cyclic_model", [](auto& c) { c.cyclic_model = 4; }},
      {"cyclic_coefficients[3]",
       [nan](auto& c) { c.cyclic_model = TOFKERN_ROAD_CYCLIC_4_TERMS, c.cyclic_coefficients[3] = nan; }},
      {"cyclic_coefficients[23]", [inf](auto& c) { c.cyclic_coefficients[23] = inf; }},
      {"gradient", [](auto& c) { c.gradient = 2; }},
      {"gradient_coefficients[20]", [nan](auto& c) { c.gradient_coefficients[20] = nan; }},
      {"parallax", [](auto& c) { c.parallax = 7; }},
      {"light_position.z", [nan](auto& c) { c.light_position.z = nan; }},
      {"pixel_size", [](auto& c) { c.pixel_size = -1e-5f; }},
      {"uv_intrinsics.fx", [](auto& c) { c.uv_intrinsics.fx = 0; }},
      {"uv_intrinsics.image_width", [](auto& c) { c.uv_intrinsics.image_width = 0; }},
      {"uv_extrinsics.rotation[8]", [nan](auto& c) { c.uv_extrinsics.rotation[8] = nan; }},
      {"uv_extrinsics.translation[1]", [inf](auto& c) { c.uv_extrinsics.translation[1] = inf; }},
      {"band_rows", [](auto& c) { c.width = 36, c.intrinsics.image_width = 36, c.band_rows = 2; }},
  };
  for (const BadField& bad : cases) {
    tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, 64, 48);
    bad.spoil(c);
    // An arbitrary non-null value that is only compared, never dereferenced. Starting from null
    // would hide a create that clears the pointer when it fails.
    tofkern_road* const sentinel = reinterpret_cast<tofkern_road*>(uintptr_t{0x1234});
    tofkern_road* road = sentinel;
    char message[300];
    EXPECT_EQ(tofkern_road_create(&c, &road, message, sizeof message), TOFKERN_ROAD_INVALID_CONFIG) << bad.field;
    EXPECT_EQ(road, sentinel) << bad.field;
    // rfind with position 0 can match only at the start, so this is a starts-with test; the field
    // name must open the message, not just occur in it.
    EXPECT_EQ(std::string(message).rfind(bad.field, 0), 0u) << "expected '" << bad.field << "', got: " << message;
  }
  // Unused fields are not checked: a NaN coefficient of a model not chosen.
  tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, 64, 48);
  // Index 4 is the first one past the four terms, while the table above has index 3 refused under
  // the same model. Together they pin the edge of what is checked.
  c.cyclic_model = TOFKERN_ROAD_CYCLIC_4_TERMS;
  c.cyclic_coefficients[4] = nan;
  c.gradient = 0;
  c.gradient_coefficients[0] = nan;
  EXPECT_NO_THROW(tofkern::Road{c});
}

// Covers the error text and the argument checks of create, then the same failure through the C++
// wrapper.
TEST(RoadConfig, MessagesAreCutToTheBufferAndTerminated) {
  tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, 64, 48);
  c.range = -1;
  tofkern_road* road = nullptr;
  char message[8];
  std::memset(message, 'x', sizeof message);
  // The capacity passed is 6, less than the real 8: five letters of "range" and the terminator
  // fill it exactly, so message[6] must keep its 'x'.
  EXPECT_EQ(tofkern_road_create(&c, &road, message, 6), TOFKERN_ROAD_INVALID_CONFIG);
  EXPECT_STREQ(message, "range");
  EXPECT_EQ(message[6], 'x');
  // With no message buffer at all the code is still returned.
  EXPECT_EQ(tofkern_road_create(&c, &road, nullptr, 0), TOFKERN_ROAD_INVALID_CONFIG);
  // A null pointer argument has its own code, distinct from that of a configuration with a bad
  // field.
  EXPECT_EQ(tofkern_road_create(nullptr, &road, message, sizeof message), TOFKERN_ROAD_INVALID_ARGUMENT);
  EXPECT_EQ(tofkern_road_create(&c, nullptr, message, sizeof message), TOFKERN_ROAD_INVALID_ARGUMENT);
  EXPECT_EQ(road, nullptr);
  try {
    tofkern::Road r(c);
    // Reached only if the constructor did not throw; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const tofkern::RoadError& e) {
    EXPECT_EQ(e.code(), TOFKERN_ROAD_INVALID_CONFIG);
    EXPECT_EQ(std::string(e.what()).rfind("range", 0), 0u);
  }
}

// Each plane is filled with a known value before the refused calls, so a single written element
// shows. At the end the same road must still process a good frame.
TEST(RoadProcess, BadCallsLeaveOutputsAndRoadUntouched) {
  tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_TARN_2_0_24, TOFKERN_ROAD_SIMD, 40, 30);
  c.outputs = TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_VERTICES_FLOAT;
  c.threads = 2;
  tofkern::Road road(c);
  const std::vector<uint8_t> frame = random_frame(road.frame_bytes(), 5);
  // This layout takes 12 bytes per pixel, so the frame is 14400 bytes; the sizes below are built
  // around that number.
  ASSERT_EQ(frame.size(), 12u * 40 * 30);
  std::vector<int16_t> phase(1200, 77);
  std::vector<float> vertices(3600, 7.0f);
  // Depth is not among the configured outputs; this plane serves the case that asks for it anyway.
  std::vector<int16_t> depth(1200, 77);

  struct Bad {
    const char* starts;
    int code;
    uint64_t bytes;
    bool unconfigured;
    const void* raw;
  };
  // The sizes tried are one byte short (14399), one whole pixel too long (14412) and zero, so
  // raw_bytes must match exactly. The last two rows have the right size and fail on a pointer
  // instead.
  const Bad cases[] = {{"raw_bytes", TOFKERN_ROAD_INVALID_ARGUMENT, frame.size() - 1, false, frame.data()},
                       {"raw_bytes", TOFKERN_ROAD_INVALID_ARGUMENT, frame.size() + 12, false, frame.data()},
                       {"raw_bytes", TOFKERN_ROAD_INVALID_ARGUMENT, 0, false, frame.data()},
                       {"outputs.depth_int16", TOFKERN_ROAD_INVALID_ARGUMENT, frame.size(), true, frame.data()},
                       {"raw", TOFKERN_ROAD_INVALID_ARGUMENT, frame.size(), false, nullptr}};
  for (const Bad& bad : cases) {
    tofkern_road_outputs o = tofkern::Road::no_outputs();
    o.phase = phase.data();
    o.vertices_float = vertices.data();
    if (bad.unconfigured) o.depth_int16 = depth.data();
    char message[200];
    EXPECT_EQ(tofkern_road_process(road.get(), bad.raw, bad.bytes, &o, message, sizeof message), bad.code);
    EXPECT_EQ(std::string(message).rfind(bad.starts, 0), 0u) << message;
    EXPECT_EQ(o.phase, phase.data());
    EXPECT_EQ(o.measured_phase, nullptr);  // no road buffer handed out
    // ASSERT stops at the first changed element instead of reporting up to 1200 of them.
    for (int16_t v : phase) ASSERT_EQ(v, 77);
    for (float v : vertices) ASSERT_EQ(v, 7.0f);
    for (int16_t v : depth) ASSERT_EQ(v, 77);
  }
  tofkern_road_outputs misaligned = tofkern::Road::no_outputs();
  // Two bytes past a float boundary cannot be aligned for float. Planes only 4 bytes off 16-byte
  // alignment are accepted, as road_test.cpp shows.
  misaligned.vertices_float = reinterpret_cast<float*>(reinterpret_cast<char*>(vertices.data()) + 2);
  char text[200];
  EXPECT_EQ(tofkern_road_process(road.get(), frame.data(), frame.size(), &misaligned, text, sizeof text),
            TOFKERN_ROAD_INVALID_ARGUMENT);
  EXPECT_EQ(std::string(text).rfind("outputs.vertices_float", 0), 0u) << text;
  for (float v : vertices) ASSERT_EQ(v, 7.0f);
  tofkern_road_outputs wrong_size = tofkern::Road::no_outputs();
  // The size field is set by no_outputs, and a wrong value is refused by name like any other
  // argument.
  wrong_size.size = 4;
  char message[200];
  EXPECT_EQ(tofkern_road_process(road.get(), frame.data(), frame.size(), &wrong_size, message, sizeof message),
            TOFKERN_ROAD_INVALID_ARGUMENT);
  EXPECT_EQ(std::string(message).rfind("outputs.size", 0), 0u) << message;

  // The road still works, and gives what a fresh road gives.
  tofkern_road_outputs o = tofkern::Road::no_outputs();
  // Both calls leave the plane pointers null, so each road hands out planes of its own. They
  // belong to the roads, which must therefore outlive the comparisons.
  road.process(frame.data(), frame.size(), o);
  tofkern::Road fresh(c);
  tofkern_road_outputs f = tofkern::Road::no_outputs();
  fresh.process(frame.data(), frame.size(), f);
  EXPECT_EQ(std::memcmp(o.phase, f.phase, 1200 * sizeof(int16_t)), 0);
  EXPECT_EQ(std::memcmp(o.vertices_float, f.vertices_float, 3600 * sizeof(float)), 0);
}

TEST(RoadConfig, FrameBytesOfEveryLayout) {
  // Indexed by layout value for a frame of 7 x 3 = 21 pixels. The last two layouts need 96 bytes,
  // which is no multiple of 21, so their size is not simply bytes per pixel times pixels. A new
  // layout needs an entry here, or its expected size is zero.
  const uint64_t expected[TOFKERN_ROAD_LAYOUTS] = {8 * 21,  12 * 21, 8 * 21,  8 * 21, 12 * 21, 8 * 21,
                                                   12 * 21, 8 * 21,  16 * 21, 32 * 3, 32 * 3};
  for (uint32_t layout = 0; layout < TOFKERN_ROAD_LAYOUTS; ++layout)
    EXPECT_EQ(tofkern_road_frame_bytes(layout, 7, 3), expected[layout]) << layout;
  // Zero is the error value: here for the first number past the layouts, below for 2^32 x 2^32 =
  // 2^64 pixels, which does not fit in uint64_t.
  EXPECT_EQ(tofkern_road_frame_bytes(TOFKERN_ROAD_LAYOUTS, 7, 3), 0u);
  EXPECT_EQ(tofkern_road_frame_bytes(0, uint64_t{1} << 32, uint64_t{1} << 32), 0u);
}

}  // namespace
