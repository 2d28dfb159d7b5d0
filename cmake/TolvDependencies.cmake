# Every dependency comes from a Debian 12 package; nothing is vendored.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread filesystem locale date_time regex)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(TIFF REQUIRED)
find_package(RapidJSON REQUIRED)

pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
find_package(JPEG REQUIRED)

# libgeotiff ships no pkg-config file on Debian 12.
find_path(GEOTIFF_INCLUDE_DIR geotiff.h PATH_SUFFIXES geotiff libgeotiff REQUIRED)
find_library(GEOTIFF_LIBRARY NAMES geotiff REQUIRED)
add_library(tolv_geotiff INTERFACE)
target_include_directories(tolv_geotiff INTERFACE ${GEOTIFF_INCLUDE_DIR})
target_link_libraries(tolv_geotiff INTERFACE ${GEOTIFF_LIBRARY} TIFF::TIFF)

add_library(tolv_rapidjson INTERFACE)
target_include_directories(tolv_rapidjson INTERFACE ${RAPIDJSON_INCLUDE_DIRS})
target_compile_definitions(tolv_rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)
# A missing member reads as null, as in release builds, instead of aborting.
# A raw flag: CMake drops function-style definitions.
target_compile_options(tolv_rapidjson INTERFACE "-DRAPIDJSON_ASSERT(x)=((void)0)")

# wxImage for the thumbnails and watermarks of page uploads (engine/image)
# and the tray's windows.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
