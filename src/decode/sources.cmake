tofkern_scalar_sources(quads_scalar.cpp)
tofkern_simd_sources(quads_simd.cpp)
tofkern_scalar_sources(tarn_scalar.cpp tarn_revisions_scalar.cpp quill_scalar.cpp i8iq_scalar.cpp)
tofkern_simd_sources(tarn_simd.cpp tarn_revisions_simd.cpp i8iq_simd.cpp)
