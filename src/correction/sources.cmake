tofkern_scalar_sources(
  phase_offset_scalar.cpp
  cyclic_error_scalar.cpp
  cyclic_tables_scalar.cpp
  cyclic_table_rules.cpp
  gradient_scalar.cpp
  parallax_scalar.cpp
)
tofkern_simd_sources(
  phase_offset_sse41.cpp
  cyclic_error_sse41.cpp
  cyclic_tables_sse41.cpp
  gradient_sse41.cpp
  parallax_sse41.cpp
)
tofkern_neon_sources(
  phase_offset_neon.cpp
  cyclic_error_neon.cpp
  cyclic_tables_neon.cpp
  gradient_neon.cpp
  parallax_neon.cpp
)
tofkern_dispatch_sources(correction_dispatch.cpp)
tofkern_avx2_sources(phase_offset_avx2.cpp gradient_avx2.cpp cyclic_error_avx2.cpp parallax_avx2.cpp)
tofkern_avx512_sources(cyclic_error_avx512.cpp parallax_avx512.cpp)
