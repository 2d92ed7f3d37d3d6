# Tests against the machine's smart-card service with virtual cards
# (tests/detection/card/): a program of their own, because each starts pcscd,
# which needs root and always listens on the same socket. They hold the CTest
# resource lock "pcscd" and skip, saying why, where pcscd cannot be started.
file(GLOB card_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/card/*.cpp)
if(card_srcs)
  add_executable(velko_card_tests ${card_srcs})
  target_link_libraries(velko_card_tests PRIVATE velko_detection velko_installer velko_test_support
                        velko_test_main GTest::gmock PkgConfig::PCSC)
  gtest_discover_tests(velko_card_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS card TIMEOUT 120 RESOURCE_LOCK pcscd)
endif()
