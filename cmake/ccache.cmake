# Compiles through ccache when it is installed, so that a second build of
# the same sources (another clone, the package's build, CI on a machine
# that keeps ~/.cache) takes the objects from the cache.
#
# The cache is shared between clones in different folders: paths under the
# source folder are hashed relative to it (base_dir), the folder a compiler
# runs in is not hashed (hash_dir), and Debian's flags map the source folder
# away in what the objects record (-ffile-prefix-map). A precompiled header
# is hashed by its content, so sharing one is safe with these sloppinesses:
# the headers behind it are hashed too, and no unit uses __TIME__ or
# __DATE__. Qt Test puts the test's source and build folders in macros
# that only QFINDTESTDATA reads, which no test uses: they are left out of
# the hash, or no test would ever be shared between clones.
# KRT_CCACHE=OFF compiles directly.
option(KRT_CCACHE "Compile through ccache when it is installed" ON)

if(KRT_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(KRT_CCACHE_PROGRAM ccache)
  if(KRT_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        "CCACHE_IGNOREOPTIONS=-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"
        ${KRT_CCACHE_PROGRAM})
  endif()
endif()
