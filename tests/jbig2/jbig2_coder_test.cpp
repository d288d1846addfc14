// The JBIG2 arithmetic coders against a reference decoder, and the segment layout of the encoder.
#include <gtest/gtest.h>

#include "jbig2/jbig2_coder.h"
