# Third-party packages, all from Debian 12. Headers are SYSTEM so their warnings stay out.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
# An independent XML parser for the tests that check the XML files we write.
find_package(EXPAT REQUIRED)
# An independent JSON reader for the tests that read back the JSON documents we write.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS program_options filesystem system thread date_time
             locale serialization)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
find_package(CURL REQUIRED)
# Zip archives of published models; TLS of the tests' loopback HTTPS server and their test
# certificates.
# (pkg-config: the CMake package file of libzip-dev asks for the zip tools, which are not needed.)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip>=1.7)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GDAL CONFIG REQUIRED)
find_package(PROJ CONFIG REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(CGAL REQUIRED)
find_package(LAPACK REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED COMPONENTS CXX)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
find_package(exiv2 REQUIRED CONFIG)
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
find_package(GLEW REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
find_package(OpenMP REQUIRED)
# The scene-graph library: nodes, its reader and writer registry with the plug-ins, and the
# tessellator, labels, and the viewer for pictures of scenes.
find_package(OpenSceneGraph 3.6 REQUIRED COMPONENTS osgDB osgUtil osgText osgGA osgViewer)
add_library(OpenSceneGraph::OpenSceneGraph INTERFACE IMPORTED)
set_target_properties(OpenSceneGraph::OpenSceneGraph PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${OPENSCENEGRAPH_INCLUDE_DIRS}"
  INTERFACE_LINK_LIBRARIES "${OPENSCENEGRAPH_LIBRARIES}")
# FLANN for descriptor search: its headers and the LZ4 library they call, not `pkg-config flann`,
# which drags in HDF5 and MPI flags.
find_path(FLANN_INCLUDE_DIR flann/flann.hpp REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
add_library(FLANN::FLANN INTERFACE IMPORTED)
set_target_properties(FLANN::FLANN PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${FLANN_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES PkgConfig::LZ4)
# OpenCTM compresses the meshes of scene streams; Debian ships no pkg-config or CMake file for it.
find_path(OPENCTM_INCLUDE_DIR openctm.h REQUIRED)
find_library(OPENCTM_LIBRARY openctm REQUIRED)
add_library(OpenCTM::OpenCTM UNKNOWN IMPORTED)
set_target_properties(OpenCTM::OpenCTM PROPERTIES
  IMPORTED_LOCATION "${OPENCTM_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${OPENCTM_INCLUDE_DIR}")
# COLLADA files are written through Assimp (the scene-graph library's COLLADA writer writes
# nothing on this platform).
find_package(assimp 5.2 REQUIRED CONFIG)
# OpenCV: a reference in benchmarks and in the tests that compare against it, never in a library
# or a program.
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs features2d flann calib3d)
# Sparse numerics of the AT worker: ARPACK's symmetric Lanczos driver, and SuiteSparse's LDL,
# COLAMD, CHOLMOD and SuiteSparseQR (Debian 12 ships no CMake package for SuiteSparse 5; headers
# are included as <suitesparse/...>).
pkg_check_modules(ARPACK REQUIRED IMPORTED_TARGET arpack)
foreach(lib suitesparseconfig ldl colamd amd cholmod spqr)
  find_library(SUITESPARSE_${lib}_LIBRARY ${lib} REQUIRED)
  add_library(SuiteSparse::${lib} UNKNOWN IMPORTED)
  set_target_properties(SuiteSparse::${lib} PROPERTIES
    IMPORTED_LOCATION "${SUITESPARSE_${lib}_LIBRARY}")
endforeach()
# Bundle adjustment of the AT worker.
find_package(Ceres 2.1 REQUIRED)
# OpenGV: the reference three-point resection, in tests and benchmarks only.
find_package(opengv REQUIRED)
# The desktop programs: Qt 5.15 widgets with their forms (AUTOUIC), resources (AUTORCC) and
# translations (lrelease); QtTest drives the windows in the GUI tests, QtDBus reaches the file
# manager.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets OpenGL Svg DBus Network Test LinguistTools)
find_program(LVX_XVFB_RUN xvfb-run REQUIRED)
