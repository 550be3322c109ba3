# Sourced: sets packager_options to the CMake options of a build as a Debian
# packager makes it (Release, the flags dpkg-buildflags gives with all
# hardening on, warnings as errors). The install check builds with them, and
# the test command builds its plain suite with them in the same tree, so that
# the install check and the walk-through find everything built.
packager_flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
packager_options=(
    -DCMAKE_BUILD_TYPE=Release -DSONAVEL_WERROR=ON
    -DCMAKE_CXX_FLAGS="$(packager_flag CPPFLAGS) $(packager_flag CXXFLAGS)"
    -DCMAKE_EXE_LINKER_FLAGS="$(packager_flag LDFLAGS)"
)
