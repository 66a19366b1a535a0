# `tofkern view`: the server (view.cpp, its HTTP in view_http.cpp and
# view_http_text.cpp, the Host rule in view_hosts.cpp) in the tool, and the
# page copied next to it: build/…/tools/viewer/ in the build tree,
# share/tofkern/viewer/ under the install prefix. three.js comes from tools/viewer/node_modules (npm ci,
# scripts/install-viewer.sh); without it the tool builds and `tofkern view`
# says what is missing.
target_sources(tofkern_cli PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tofkern/view.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/tofkern/view_command.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/tofkern/view_http.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/tofkern/view_http_text.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/tofkern/view_hosts.cpp)

set(TOFKERN_VIEWER_PAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/viewer)
add_custom_target(tofkern_viewer_page ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/viewer -DDESTINATION=${TOFKERN_VIEWER_PAGE_DIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/viewer/copy_page.cmake
  COMMENT "viewer page -> ${TOFKERN_VIEWER_PAGE_DIR}"
  VERBATIM)
add_dependencies(tofkern_cli tofkern_viewer_page)
install(DIRECTORY ${TOFKERN_VIEWER_PAGE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tofkern/viewer OPTIONAL
        COMPONENT tools)
