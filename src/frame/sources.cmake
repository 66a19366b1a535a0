# One forwarding file per subsystem; each subsystem adds its own lines.
tofkern_export_sources(
  exports_decode.cpp
  exports_phase.cpp
  exports_pointcloud.cpp
)
