# Makes the program's icon file from the pages' icon: one image for each
# size that Explorer, the taskbar and the title bar pick from at the usual
# display scales. With icoutils' icotool the 256 px image is kept as PNG
# and the others as bitmaps, which every shell reads; without it (on
# Windows, where it is rarely at hand) ImageMagick writes the file alone.
#   cmake -DCONVERT=... [-DICOTOOL=...] -DSOURCE=icon.png -DOUT=kalvori.ico -P icon.cmake
set(sizes 16 20 24 32 40 48 64 256)
if(NOT ICOTOOL)
  string(REPLACE ";" "," list "${sizes}")
  execute_process(COMMAND ${CONVERT} ${SOURCE} -define icon:auto-resize=${list} ICO:${OUT}.tmp RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "convert failed: ${rc}")
  endif()
  file(RENAME ${OUT}.tmp ${OUT})
  return()
endif()
get_filename_component(work ${OUT} DIRECTORY)
set(work ${work}/icon-sizes)
file(MAKE_DIRECTORY ${work})
set(images)
foreach(n ${sizes})
  # No time chunks, so that the same source gives the same bytes.
  execute_process(COMMAND ${CONVERT} ${SOURCE} -resize ${n}x${n} -strip
      -define png:exclude-chunks=date,time PNG32:${work}/${n}.png
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "convert failed for ${n} px: ${rc}")
  endif()
  if(n EQUAL 256)
    list(APPEND images --raw=${work}/${n}.png)
  else()
    list(APPEND images ${work}/${n}.png)
  endif()
endforeach()
execute_process(COMMAND ${ICOTOOL} -c -o ${OUT}.tmp ${images} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "icotool failed: ${rc}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
