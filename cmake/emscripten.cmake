# WebAssembly with emscripten: the toolchain file that emscripten ships,
# found beside the emcc on PATH (what emcmake passes, without emcmake).
find_program(SONLINK_EMCC emcc REQUIRED)
get_filename_component(emcc_real ${SONLINK_EMCC} REALPATH)
get_filename_component(emscripten_root ${emcc_real} DIRECTORY)
include(${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)

# Linking runs emscripten's JavaScript tools under node, which need Debian's
# node-acorn; a node that does not look in Debian's module directory is
# shown it.
if(IS_DIRECTORY /usr/share/nodejs/acorn)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
endif()
