# The front end is built with Vite into ${HALVORE_UI_DIST}; pack_assets then
# compresses every file into one blob that the program links in with .incbin,
# plus an index table. The program never reads ui/ at run time.
set(HALVORE_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(HALVORE_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)

add_executable(pack_assets ${CMAKE_SOURCE_DIR}/tools/pack_assets.cpp)
target_link_libraries(pack_assets PRIVATE PkgConfig::ZLIB)
target_compile_features(pack_assets PRIVATE cxx_std_20)

set(ASSETS_BLOB ${CMAKE_BINARY_DIR}/generated/assets.bin)
set(ASSETS_INDEX ${CMAKE_BINARY_DIR}/generated/assets_index.cpp)
set(ASSETS_ASM ${CMAKE_BINARY_DIR}/generated/assets_blob.S)

# The address of the pricing section of the product's web site, which the
# quota dialog opens; the front end build reads it from HALVORE_PRICING_URL.
set(HALVORE_PRICING_URL "https://halvore.app/#pricing" CACHE STRING "Pricing page opened by the quota dialog")
# The download section of the web site, which the update popover links to.
set(HALVORE_DOWNLOAD_URL "https://halvore.app/#download" CACHE STRING "Manual download page linked from the updater")

if(HALVORE_BUILD_UI)
  file(GLOB_RECURSE HALVORE_UI_SOURCES CONFIGURE_DEPENDS
    ${HALVORE_UI_DIR}/*.ts ${HALVORE_UI_DIR}/*.tsx ${HALVORE_UI_DIR}/*.css
    ${HALVORE_UI_DIR}/*.html ${HALVORE_UI_DIR}/public/*)
  list(FILTER HALVORE_UI_SOURCES EXCLUDE REGEX "/node_modules/")
  set(HALVORE_UI_STAMP ${HALVORE_UI_DIST}/index.html)
  add_custom_command(
    OUTPUT ${HALVORE_UI_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env HALVORE_PRICING_URL=${HALVORE_PRICING_URL} HALVORE_DOWNLOAD_URL=${HALVORE_DOWNLOAD_URL}
            npm run --silent build -- --outDir ${HALVORE_UI_DIST} --emptyOutDir
    WORKING_DIRECTORY ${HALVORE_UI_DIR}
    DEPENDS ${HALVORE_UI_SOURCES} ${HALVORE_UI_DIR}/package.json ${HALVORE_UI_DIR}/vite.config.ts
    COMMENT "Building the front end"
    VERBATIM)
else()
  # A stand-in page lets the back end build without Node.js.
  set(HALVORE_UI_STAMP ${HALVORE_UI_DIST}/index.html)
  file(WRITE ${HALVORE_UI_STAMP} "<!doctype html><title>Halvore</title><p>Front end not built.</p>\n")
endif()

add_custom_command(
  OUTPUT ${ASSETS_BLOB} ${ASSETS_INDEX} ${ASSETS_ASM}
  COMMAND pack_assets ${HALVORE_UI_DIST} ${ASSETS_BLOB} ${ASSETS_INDEX} ${ASSETS_ASM}
  DEPENDS pack_assets ${HALVORE_UI_STAMP}
  COMMENT "Packing the front end into the program"
  VERBATIM)
set_source_files_properties(${ASSETS_ASM} PROPERTIES OBJECT_DEPENDS ${ASSETS_BLOB})

add_library(halvore_assets STATIC ${ASSETS_INDEX} ${ASSETS_ASM})
target_include_directories(halvore_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)

# The compiled-in configuration and access rules are JSON files in config/,
# turned into string constants.
set(HALVORE_CONFIG_SOURCE ${CMAKE_BINARY_DIR}/generated/config_data.cpp)
file(GLOB HALVORE_CONFIG_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*.json)
add_custom_command(
  OUTPUT ${HALVORE_CONFIG_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUT=${HALVORE_CONFIG_SOURCE} -DCONFIG_DIR=${CMAKE_SOURCE_DIR}/config
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedConfig.cmake
  DEPENDS ${HALVORE_CONFIG_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedConfig.cmake
  COMMENT "Embedding the configuration"
  VERBATIM)

# The database migrations are .sql files in src/db/migrations, compiled in the
# same way (the front end's test stand-in reads the very same files).
set(HALVORE_MIGRATIONS_SOURCE ${CMAKE_BINARY_DIR}/generated/migration_files.cpp)
file(GLOB HALVORE_MIGRATION_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/db/migrations/*.sql)
add_custom_command(
  OUTPUT ${HALVORE_MIGRATIONS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUT=${HALVORE_MIGRATIONS_SOURCE} -DMIGRATIONS_DIR=${CMAKE_SOURCE_DIR}/src/db/migrations
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedMigrations.cmake
  DEPENDS ${HALVORE_MIGRATION_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedMigrations.cmake
  COMMENT "Embedding the database migrations"
  VERBATIM)
