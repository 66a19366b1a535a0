# Copies the viewer page and the pinned three.js modules into DESTINATION.
# Without three.js (npm ci not run) the page is left out entirely, so the
# tool reports it missing instead of serving a page that cannot start.
set(page index.html style.css viewer.js png.js)
set(three_dir ${SOURCE}/node_modules/three)
set(three ${three_dir}/build/three.module.js ${three_dir}/build/three.core.js)
foreach(f IN LISTS three)
  if(NOT EXISTS ${f})
    message(WARNING "tofkern view: ${f} is missing (npm ci in tools/viewer, scripts/install-viewer.sh): "
                    "the tool is built without the viewer page")
    file(REMOVE_RECURSE ${DESTINATION})
    return()
  endif()
endforeach()
file(MAKE_DIRECTORY ${DESTINATION})
foreach(f IN LISTS page)
  file(COPY_FILE ${SOURCE}/${f} ${DESTINATION}/${f} ONLY_IF_DIFFERENT)
endforeach()
foreach(f IN LISTS three)
  cmake_path(GET f FILENAME name)
  file(COPY_FILE ${f} ${DESTINATION}/${name} ONLY_IF_DIFFERENT)
endforeach()
file(COPY_FILE ${three_dir}/LICENSE ${DESTINATION}/three.LICENSE.txt ONLY_IF_DIFFERENT)
