# Compresses every file under DIST into one GLib resource bundle (C source OUT) under /bwc/ui/.
# Called with -DDIST=<folder> -DOUT=<file.c> -DCOMPILER=<glib-compile-resources>.
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/bwc/ui\">\n")
foreach(f IN LISTS files)
  string(REPLACE "&" "&amp;" escaped "${f}")
  string(APPEND xml "    <file compressed=\"true\">${escaped}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${OUT}.xml" "${xml}")
execute_process(
  COMMAND "${COMPILER}" --sourcedir=${DIST} --generate-source --manual-register --c-name=bwc_ui --target=${OUT} ${OUT}.xml
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
