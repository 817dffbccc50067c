# The engine's own video filters: pictures built in memory, and conversions
# through the job's main loop.
reelsmith_test(test_customfilters SOURCES test_customfilters.cpp LIBS reelsmith_engine reelsmith_test_media)
