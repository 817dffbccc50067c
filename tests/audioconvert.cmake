# The audio path's sample conversion, volume and packing on frames built in
# memory.
reelsmith_test(test_audioconvert SOURCES test_audioconvert.cpp LIBS reelsmith_engine)
