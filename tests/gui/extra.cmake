# Qt tests: QSignalSpy, QAbstractItemModelTester; a QApplication for the
# process is made by GuiTestEnvironment.cpp before the first test.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test Widgets)
target_link_libraries(${VELKO_TEST_TARGET} PRIVATE Qt5::Test Qt5::Widgets)
set_target_properties(${VELKO_TEST_TARGET} PROPERTIES AUTOMOC ON)
target_include_directories(${VELKO_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gui)
# The demo-machine test starts demo/start.sh, which needs its helper program.
add_dependencies(${VELKO_TEST_TARGET} velko_demo_seed)
# Leak checks stay on for our code; only Qt's own platform-plugin objects,
# which Qt leaves to the process's end, are passed over.
set(VELKO_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/gui/lsan.supp")
