# The application shell and the output profiles, on real widgets (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)
reelsmith_test(test_app
  SOURCES test_app.cpp test_app_settings.cpp test_app_worker.cpp test_filelist.cpp test_profiles.cpp
  LIBS reelsmith_app reelsmith_test_media Qt6::Test)
