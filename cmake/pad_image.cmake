# Pads the stub image with zero bytes to exactly SIZE bytes; fails when it is already larger.
# Usage: cmake -DIMAGE=path -DSIZE=bytes -P pad_image.cmake
file(SIZE "${IMAGE}" actual)
if(actual GREATER SIZE)
  math(EXPR over "${actual} - ${SIZE}")
  message(FATAL_ERROR "zevstub.exe is ${actual} bytes, ${over} bytes over the fixed image size of ${SIZE}: "
                      "make the stub smaller")
endif()
math(EXPR missing "${SIZE} - ${actual}")
if(missing GREATER 0)
  execute_process(COMMAND truncate -s ${SIZE} "${IMAGE}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not pad ${IMAGE}")
  endif()
endif()
