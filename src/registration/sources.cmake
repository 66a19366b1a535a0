tofkern_scalar_sources(uv_scalar.cpp)
tofkern_simd_sources(uv_simd.cpp)
tofkern_dispatch_sources(registration_dispatch.cpp)
tofkern_avx2_sources(uv_avx2.cpp)
