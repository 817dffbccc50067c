# Pipes whose other side falls silent: the engine's file I/O and a
# conversion end by the stall time-out or a stop.
reelsmith_test(test_stalls SOURCES test_stalls.cpp LIBS reelsmith_test_media)
