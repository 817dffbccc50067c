# Inputs whose contents name other files or network addresses: the probe and
# the conversion job open the input alone.
reelsmith_test(test_inputsafety SOURCES test_inputsafety.cpp LIBS reelsmith_test_media)
