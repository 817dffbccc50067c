# Media fixtures shared by every suite that needs real files: link
# reelsmith_test_media and include "support/MediaFixtures.h".
add_library(reelsmith_test_media STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/MediaFixtures.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/MediaReadBack.cpp)
set_target_properties(reelsmith_test_media PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
target_include_directories(reelsmith_test_media PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(reelsmith_test_media PUBLIC reelsmith_engine_internals)

reelsmith_test(test_probe SOURCES test_probe.cpp LIBS reelsmith_test_media)
