# One forwarding file per subsystem; each subsystem adds its own lines.
tofkern_export_sources(
  exports_decode.cpp
  exports_binning.cpp
  exports_phase.cpp
  exports_correction.cpp
  exports_pointcloud.cpp
  exports_geometry.cpp
  exports_registration.cpp
  exports_image.cpp
)
if(WIN32)
  tofkern_export_sources(dllmain.cpp)
endif()
