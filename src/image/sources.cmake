tofkern_scalar_sources(mirror_rules.cpp mirror_scalar.cpp)
tofkern_simd_sources(mirror_simd.cpp)
tofkern_neon_sources(mirror_neon.cpp)
