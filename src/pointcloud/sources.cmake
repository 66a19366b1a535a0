tofkern_scalar_sources(depth_scalar.cpp)
tofkern_simd_sources(depth_simd.cpp)
