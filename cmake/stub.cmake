# The stub: a 32-bit ANSI GUI program without exceptions, RTTI or a C++ runtime of its own,
# built from one static library per layer so that unit tests link only what they test. Each
# library links only the ones below it: support <- package <- engine, environment <- app <- ui.

set(ZEV_STUB_FLAGS -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -finput-charset=UTF-8 -fexec-charset=CP932 -ffunction-sections -fdata-sections
    -Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type)
set(ZEV_STUB_DEFINES WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0501 WINVER=0x0501 _WIN32_IE=0x0501
    NOMINMAX STRICT)

# The stub's image is exactly as long as the package format says the package's offset is.
file(STRINGS ${CMAKE_SOURCE_DIR}/package/package_format.h ZEV_OFFSET_LINE REGEX "^#define PACKAGE_OFFSET ")
string(REGEX MATCH "0x[0-9A-Fa-f]+" ZEV_OFFSET_HEX "${ZEV_OFFSET_LINE}")
math(EXPR ZEV_STUB_SIZE "${ZEV_OFFSET_HEX}")

function(zev_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ZEV_STUB_FLAGS})
  target_compile_definitions(${name} PRIVATE ${ZEV_STUB_DEFINES})
endfunction()

file(GLOB ZEV_SUPPORT_SOURCES CONFIGURE_DEPENDS support/*.cpp)
zev_library(zev_support ${ZEV_SUPPORT_SOURCES})
target_link_libraries(zev_support PUBLIC kernel32)

file(GLOB ZEV_PACKAGE_SOURCES CONFIGURE_DEPENDS package/*.cpp)
zev_library(zev_package ${ZEV_PACKAGE_SOURCES})
# The compact decoder runs its model once for every byte of a match and eight times for every
# literal (inline, in compact_record.cpp): optimised for speed, it decodes about a sixth faster in
# the 32-bit build for 2 KiB more code, and literals about 1.4 times as fast for 512 bytes more.
# The numbers (range_decoder.cpp) are read a few times a command, not a byte: compiled for size,
# they give the image 700 bytes.
set_source_files_properties(package/compact_model.cpp package/compact_record.cpp
  package/produced_window.cpp
  PROPERTIES COMPILE_OPTIONS "-O2")
target_link_libraries(zev_package PUBLIC zev_support)

file(GLOB ZEV_ENGINE_SOURCES CONFIGURE_DEPENDS engine/*.cpp)
zev_library(zev_engine ${ZEV_ENGINE_SOURCES})
target_link_libraries(zev_engine PUBLIC zev_package)

file(GLOB ZEV_ENVIRONMENT_SOURCES CONFIGURE_DEPENDS environment/*.cpp)
zev_library(zev_environment ${ZEV_ENVIRONMENT_SOURCES})
target_link_libraries(zev_environment PUBLIC zev_package shell32 ole32 advapi32 version winmm user32)

file(GLOB ZEV_APP_SOURCES CONFIGURE_DEPENDS app/*.cpp)
zev_library(zev_app ${ZEV_APP_SOURCES})
# With -fdata-sections the compiler gives a zero-initialised object a section of its own with its
# zero bytes stored in the image; the process-wide state would take 3 KB of the fixed image that way.
set_source_files_properties(app/app_state.cpp PROPERTIES COMPILE_OPTIONS "-fno-data-sections")
target_link_libraries(zev_app PUBLIC zev_engine zev_environment shell32 user32)

file(GLOB ZEV_UI_SOURCES CONFIGURE_DEPENDS ui/*.cpp)
list(REMOVE_ITEM ZEV_UI_SOURCES ${CMAKE_SOURCE_DIR}/ui/win_main.cpp)
zev_library(zev_ui ${ZEV_UI_SOURCES})
target_link_libraries(zev_ui PUBLIC zev_app comctl32 shell32 ole32 user32 gdi32)

file(GLOB ZEV_RESOURCES CONFIGURE_DEPENDS ui/*.rc)
add_executable(zevstub WIN32 ui/win_main.cpp ${ZEV_RESOURCES})
target_compile_options(zevstub PRIVATE ${ZEV_STUB_FLAGS})
target_include_directories(zevstub PRIVATE ${CMAKE_SOURCE_DIR})
set_property(SOURCE ${ZEV_RESOURCES} APPEND PROPERTY COMPILE_OPTIONS -c65001)
target_link_libraries(zevstub PRIVATE zev_ui)
target_link_options(zevstub PRIVATE -mwindows -static -s -Wl,--gc-sections)
add_custom_command(TARGET zevstub POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:zevstub> -DSIZE=${ZEV_STUB_SIZE} -P ${CMAKE_SOURCE_DIR}/cmake/pad_image.cmake
  COMMENT "Padding zevstub.exe to the fixed image size")
