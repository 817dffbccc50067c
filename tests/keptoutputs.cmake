# Outputs that hold all of their input are kept: sound shorter than the
# pictures, a header that declares the wrong length, music with cover art.
reelsmith_test(test_kept_outputs SOURCES test_kept_outputs.cpp LIBS reelsmith_profiles reelsmith_test_media)
