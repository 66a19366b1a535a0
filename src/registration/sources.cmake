tofkern_scalar_sources(uv_scalar.cpp)
tofkern_simd_sources(uv_simd.cpp)
tofkern_neon_sources(uv_neon.cpp)
