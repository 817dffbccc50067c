# The conversion job: its lifecycle, its option vocabulary, file setup and
# transcode preparation.
reelsmith_test(test_job SOURCES test_job.cpp LIBS reelsmith_test_media)
reelsmith_test(test_options SOURCES test_options.cpp LIBS reelsmith_test_media)
target_compile_definitions(test_options PRIVATE HOOK_PLUGIN_PATH="$<TARGET_FILE:hook_plugin>")
add_dependencies(test_options hook_plugin)
reelsmith_test(test_filesetup SOURCES test_filesetup.cpp LIBS reelsmith_test_media)
reelsmith_test(test_prepare SOURCES test_prepare.cpp LIBS reelsmith_test_media)
