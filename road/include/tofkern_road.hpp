// tofkern_road.hpp: a thin C++ owner of a tofkern_road. Errors become
// tofkern::RoadError (with the library's code and message); the road moves
// but does not copy.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "tofkern_road.h"

namespace tofkern {

class RoadError : public std::runtime_error {
 public:
  RoadError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class Road {
 public:
  // A configuration with every default (tofkern_road_config_init).
  static tofkern_road_config default_config() {
    tofkern_road_config c;
    tofkern_road_config_init(&c);
    return c;
  }
  static tofkern_road_outputs no_outputs() {
    tofkern_road_outputs o;
    tofkern_road_outputs_init(&o);
    return o;
  }

  explicit Road(const tofkern_road_config& config) {
    char message[512];
    const int code = tofkern_road_create(&config, &road_, message, sizeof message);
    if (code != TOFKERN_ROAD_OK) throw RoadError(code, message);
  }
  Road(Road&& other) noexcept : road_(std::exchange(other.road_, nullptr)) {}
  Road& operator=(Road&& other) noexcept {
    if (this != &other) {
      tofkern_road_destroy(road_);
      road_ = std::exchange(other.road_, nullptr);
    }
    return *this;
  }
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;
  ~Road() { tofkern_road_destroy(road_); }

  // One raw frame into `outputs` (null pointers get the road's own buffers).
  void process(const void* raw, uint64_t raw_bytes, tofkern_road_outputs& outputs) {
    char message[512];
    const int code = tofkern_road_process(road_, raw, raw_bytes, &outputs, message, sizeof message);
    if (code != TOFKERN_ROAD_OK) throw RoadError(code, message);
  }

  tofkern_road_config config() const {
    tofkern_road_config c = default_config();
    tofkern_road_get_config(road_, &c);
    return c;
  }
  uint32_t threads() const { return tofkern_road_threads(road_); }
  const float* projection() const { return tofkern_road_projection(road_); }
  uint64_t frame_bytes() const {
    const tofkern_road_config c = config();
    return tofkern_road_frame_bytes(c.layout, c.width, c.height);
  }
  tofkern_road* get() const noexcept { return road_; }

 private:
  tofkern_road* road_ = nullptr;
};

}  // namespace tofkern
