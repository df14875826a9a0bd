# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 IMPORTED_TARGET sdl2 SDL2_ttf SDL2_image)
pkg_check_modules(FONTCONFIG IMPORTED_TARGET fontconfig)
find_package(OpenSSL)
find_package(SQLite3)
