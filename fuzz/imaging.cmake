# The image-file decoders, one target per family, each fed its own seeds.
foreach(family tiff png jpeg gif webp bmp pnm)
  orv_add_fuzzer(imaging_${family} imaging_${family}_fuzz.cpp LIBS pixfold_imaging
                 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/imaging_${family})
endforeach()
