# The command-line program, driven as a process; and the output check and
# failure wording it shares with the window.
reelsmith_test(test_cli SOURCES test_cli.cpp LIBS reelsmith_profiles reelsmith_test_media)
target_compile_definitions(test_cli PRIVATE REELSMITH_CLI="$<TARGET_FILE:reelsmith-cli>")
add_dependencies(test_cli reelsmith-cli)

reelsmith_test(test_outputcheck SOURCES test_outputcheck.cpp LIBS reelsmith_profiles reelsmith_test_media)
