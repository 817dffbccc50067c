# The run's stages on threads of their own, alone and in whole conversions.
reelsmith_test(test_pipeline SOURCES test_pipeline.cpp LIBS reelsmith_test_media)
