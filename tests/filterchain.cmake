# The video filter chain of an output stream: pictures built in memory.
reelsmith_test(test_filterchain SOURCES test_filterchain.cpp LIBS reelsmith_engine reelsmith_test_media)
