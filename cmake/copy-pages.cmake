# Copies the page files into the program's folder when they have been built.
foreach(f kalvori.html screen.html icon.png)
  if(EXISTS "${SRC}/${f}")
    file(COPY_FILE "${SRC}/${f}" "${DST}/${f}" ONLY_IF_DIFFERENT)
  endif()
endforeach()
