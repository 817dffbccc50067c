# The window and the command line settle the same file the same way.
reelsmith_test(test_front_ends SOURCES test_front_ends.cpp LIBS reelsmith_app reelsmith_test_media Qt6::Test)
target_compile_definitions(test_front_ends PRIVATE REELSMITH_CLI="$<TARGET_FILE:reelsmith-cli>")
add_dependencies(test_front_ends reelsmith-cli)
