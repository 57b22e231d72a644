# The embedded asset table: the built pages in ${TAVO_DIST_DIR}, brotli-compressed into C++ arrays
# by scripts/gen-assets.mjs, with a gperf perfect-hash lookup by URL path. A missing or empty dist
# folder gives an empty table (every request is then answered as not found).
find_program(NODE_EXECUTABLE node REQUIRED)
set(TAVO_ASSET_GEN_DIR ${CMAKE_BINARY_DIR}/generated/assets)
file(GLOB_RECURSE TAVO_DIST_FILES CONFIGURE_DEPENDS ${TAVO_DIST_DIR}/*)

add_custom_command(
  OUTPUT ${TAVO_ASSET_GEN_DIR}/asset_data.cpp ${TAVO_ASSET_GEN_DIR}/asset_keys.gperf
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen-assets.mjs ${TAVO_DIST_DIR} ${TAVO_ASSET_GEN_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen-assets.mjs ${TAVO_DIST_FILES}
  COMMENT "Embedding the built pages from ${TAVO_DIST_DIR}"
  VERBATIM)

add_custom_command(
  OUTPUT ${TAVO_ASSET_GEN_DIR}/asset_lookup.cpp
  COMMAND ${GPERF} --output-file=${TAVO_ASSET_GEN_DIR}/asset_lookup.cpp ${TAVO_ASSET_GEN_DIR}/asset_keys.gperf
  DEPENDS ${TAVO_ASSET_GEN_DIR}/asset_keys.gperf
  COMMENT "Perfect hash of the asset paths"
  VERBATIM)

add_library(tavo_assets STATIC ${TAVO_ASSET_GEN_DIR}/asset_data.cpp ${TAVO_ASSET_GEN_DIR}/asset_lookup.cpp)
target_include_directories(tavo_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
# Tests compare the table with the files it was made from.
target_compile_definitions(tavo_assets INTERFACE TAVO_ASSET_SOURCE_DIR="${TAVO_DIST_DIR}")
