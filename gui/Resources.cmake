# The resource tree of the window: the QML documents, style sheets and images
# of qml/, and the fonts and Bootstrap style sheet of their Debian packages,
# compiled into the program so that "qrc:///main.qml" and the paths the
# documents use resolve. The tree registers itself when the program starts
# (an object library keeps the registering initialiser in every program that
# links it: the application, its QML tests and the start-up benchmark).

set(velko_qml_dir ${PROJECT_SOURCE_DIR}/qml)

# resource path = installed file (package)
set(velko_packaged_resources
  "font/OpenSans-Regular.ttf=/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf=fonts-open-sans"
  "font/OpenSans-Semibold.ttf=/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf=fonts-open-sans"
  "font/OpenSans-Light.ttf=/usr/share/fonts/truetype/open-sans/OpenSans-Light.ttf=fonts-open-sans"
  "font/OpenSans-Bold.ttf=/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf=fonts-open-sans"
  "font/DejaVuSansMono.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf=fonts-dejavu-core"
  "css/bootstrap.min.css=/usr/share/javascript/bootstrap/css/bootstrap.min.css=libjs-bootstrap")

file(GLOB velko_qml_files RELATIVE ${velko_qml_dir} CONFIGURE_DEPENDS
  ${velko_qml_dir}/*.qml ${velko_qml_dir}/*.js ${velko_qml_dir}/css/*.css
  ${velko_qml_dir}/images/*.png ${velko_qml_dir}/images/*.jpg ${velko_qml_dir}/images/*.gif)
list(SORT velko_qml_files)

set(velko_qrc_entries "")
foreach(f IN LISTS velko_qml_files)
  string(APPEND velko_qrc_entries "    <file alias=\"${f}\">${velko_qml_dir}/${f}</file>\n")
endforeach()
foreach(entry IN LISTS velko_packaged_resources)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 alias)
  list(GET parts 1 installed)
  list(GET parts 2 package)
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "${installed} is missing: install the Debian package ${package} (scripts/install-deps.sh)")
  endif()
  string(APPEND velko_qrc_entries "    <file alias=\"${alias}\">${installed}</file>\n")
endforeach()

set(VELKO_QRC_FILE ${CMAKE_CURRENT_BINARY_DIR}/qml.qrc)
file(CONFIGURE OUTPUT ${VELKO_QRC_FILE}
  CONTENT "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n${velko_qrc_entries}  </qresource>\n</RCC>\n")

# The documents are compiled ahead of time into the program, so that the
# window does not parse and compile them at each start.
find_package(Qt5QuickCompiler REQUIRED)
qtquick_compiler_add_resources(velko_qrc_sources ${VELKO_QRC_FILE})
add_library(velko_resources OBJECT ${velko_qrc_sources})
target_link_libraries(velko_resources PUBLIC Qt5::Core Qt5::Qml)
# Read by the resource check of the QML tests.
set_property(GLOBAL PROPERTY VELKO_QRC_FILE ${VELKO_QRC_FILE})

# The program's version for the window's footer.
foreach(part MAJOR MINOR PATCH TWEAK)
  set(value "${PROJECT_VERSION_${part}}")
  if(value STREQUAL "")
    set(value 0)
  endif()
  list(APPEND velko_version_definitions VELKO_VERSION_${part}=${value})
endforeach()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/ProgramVersion.cpp PROPERTIES
  COMPILE_DEFINITIONS "${velko_version_definitions}")

if(TARGET VelkoInstaller)
  target_link_libraries(VelkoInstaller PRIVATE velko_resources)
endif()
