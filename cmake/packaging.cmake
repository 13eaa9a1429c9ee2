# A Debian package of the program: `cpack -G DEB` in the build folder writes
# zirvel_<version>_<arch>.deb. Its dependencies come from the binary (dpkg-shlibdeps), plus the
# font the window draws its text in and Qt's Wayland plugin (loaded at run time, so
# dpkg-shlibdeps cannot see it; a Wayland session with no X server needs it). The menu entry
# asks xdg-user-dir for the music folder and falls back to the home folder without it.
set(CPACK_PACKAGE_NAME zirvel)
set(CPACK_PACKAGE_VENDOR "The Zirvel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZIRVEL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound board: plays the sound files of a folder, four at once")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zirvel)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZIRVEL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZIRVEL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio, xdg-user-dirs")
# The long description; CPack puts the summary line first and indents the rest as dpkg wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Zirvel is a sound board. Started in a folder of sound files, it shows four
columns that list the folder's WAV, MP3 and WMA files; a click plays a file
in that column, so up to four sounds play at once. Each column has a STOP
button. The sounds go to the desktop's sound server, PulseAudio or PipeWire,
or through SDL to ALSA where there is none.")
# Control files with the permissions dpkg expects (lintian checks them).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
