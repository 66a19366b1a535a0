tofkern_scalar_sources(quads_scalar.cpp)
tofkern_simd_sources(quads_simd.cpp)
