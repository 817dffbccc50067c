# The window's add commands with special files and names that are no text.
find_package(Qt6 REQUIRED COMPONENTS Test)
reelsmith_test(test_add_names SOURCES test_add_names.cpp LIBS reelsmith_app reelsmith_test_media Qt6::Test)
