// tofkern_multi_road.hpp: a thin C++ owner of a tofkern_multi_road. Errors
// become tofkern::RoadError; the road moves but does not copy.
#pragma once

#include <utility>

#include "tofkern_multi_road.h"
#include "tofkern_road.hpp"

namespace tofkern {

class MultiRoad {
 public:
  static tofkern_multi_road_config default_config() {
    tofkern_multi_road_config c;
    tofkern_multi_road_config_init(&c);
    return c;
  }
  static tofkern_multi_road_outputs no_outputs() {
    tofkern_multi_road_outputs o;
    tofkern_multi_road_outputs_init(&o);
    return o;
  }

  explicit MultiRoad(const tofkern_multi_road_config& config) {
    char message[512];
    const int code = tofkern_multi_road_create(&config, &road_, message, sizeof message);
    if (code != TOFKERN_ROAD_OK) throw RoadError(code, message);
  }
  MultiRoad(MultiRoad&& other) noexcept : road_(std::exchange(other.road_, nullptr)) {}
  MultiRoad& operator=(MultiRoad&& other) noexcept {
    if (this != &other) {
      tofkern_multi_road_destroy(road_);
      road_ = std::exchange(other.road_, nullptr);
    }
    return *this;
  }
  MultiRoad(const MultiRoad&) = delete;
  MultiRoad& operator=(const MultiRoad&) = delete;
  ~MultiRoad() { tofkern_multi_road_destroy(road_); }

  // One frame per frequency, one after another, into `outputs` (null
  // pointers get the road's own buffers).
  void process(const void* raw, uint64_t raw_bytes, tofkern_multi_road_outputs& outputs) {
    char message[512];
    const int code = tofkern_multi_road_process(road_, raw, raw_bytes, &outputs, message, sizeof message);
    if (code != TOFKERN_ROAD_OK) throw RoadError(code, message);
  }
  void reset() { tofkern_multi_road_reset(road_); }
  uint64_t frame_bytes() const { return tofkern_multi_road_frame_bytes(road_); }
  double unambiguous_range() const { return tofkern_multi_road_unambiguous_range(road_); }
  tofkern_multi_road* get() const noexcept { return road_; }

 private:
  tofkern_multi_road* road_ = nullptr;
};

}  // namespace tofkern
