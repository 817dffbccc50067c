# Stops at any moment of a run, in both modes of a run.
reelsmith_test(test_stop SOURCES test_stop.cpp LIBS reelsmith_test_media)
