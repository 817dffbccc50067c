# The application shell and the output profiles, on real widgets (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)
reelsmith_test(test_app
  SOURCES test_app.cpp test_app_settings.cpp test_app_worker.cpp test_app_events.cpp test_filelist.cpp test_profiles.cpp
    test_conversion_run.cpp test_add_paths.cpp test_run_progress.cpp
  LIBS reelsmith_app reelsmith_test_media Qt6::Test)

# The installed tree, from `cmake --install` of this build; it needs every
# installed program built.
reelsmith_test(test_install SOURCES test_install.cpp LIBS reelsmith_app)
target_compile_definitions(test_install PRIVATE
  REELSMITH_CMAKE_COMMAND="${CMAKE_COMMAND}"
  REELSMITH_BUILD_DIR="${PROJECT_BINARY_DIR}"
  REELSMITH_WITH_CLI=$<TARGET_EXISTS:reelsmith-cli>)
add_dependencies(test_install reelsmith)
if(TARGET reelsmith-cli)
  add_dependencies(test_install reelsmith-cli)
endif()

# A picture of the main window with a filled file list (see the README).
add_executable(shot_filelist shot_filelist.cpp)
target_link_libraries(shot_filelist PRIVATE reelsmith_app reelsmith_test_media)

# A picture of the main window after converting two files (see the README).
add_executable(shot_conversion shot_conversion.cpp)
target_link_libraries(shot_conversion PRIVATE reelsmith_app reelsmith_test_media)
