# The readers of the files a user hands the tool: camera descriptions (JSON)
# and OpenCV calibration files, with their bounds on size and depth. One
# static library, position-independent, that the tool and the Python
# extension both link, so that both read a file alike. Included by
# tools/CMakeLists.txt, and by python/CMakeLists.txt in a build without the
# tool.
if(TARGET tofkern_cli_readers)
  return()
endif()
find_package(nlohmann_json 3 REQUIRED)
# OpenCV's FileStorage reads the calibration files OpenCV writes.
find_package(OpenCV REQUIRED COMPONENTS core)

add_library(tofkern_cli_readers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/camera.cpp ${CMAKE_CURRENT_LIST_DIR}/calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/nesting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/did_you_mean.cpp)
target_include_directories(tofkern_cli_readers PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(tofkern_cli_readers PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(tofkern_cli_readers PUBLIC nlohmann_json::nlohmann_json PRIVATE opencv_core)
set_target_properties(tofkern_cli_readers PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tofkern_cli_readers PRIVATE -Wall -Wextra -ffp-contract=off -fno-fast-math)
endif()
tofkern_harden_tool(tofkern_cli_readers)
