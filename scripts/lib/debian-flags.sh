# Sourced by scripts/package and scripts/test: the CMake arguments of a build
# made with Debian's build flags, in the array debian_cmake_args.
# hardening=+all: stack protector, _FORTIFY_SOURCE, full RELRO and BIND_NOW.
# CMake takes no CPPFLAGS: they go in front of the compiler flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
debian_cmake_args=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
  "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
  "-DCMAKE_MODULE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
)
