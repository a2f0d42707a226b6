// Golden images: an image compared with testdata/<name>.png, each channel
// within 2 and at most 0.1 % of the pixels beyond that. On a mismatch the
// image and a diff (mismatched pixels red) are left in the working folder
// under golden-out/. UPDATE_GOLDEN=1 rewrites the golden instead.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "codec/png.h"

namespace testkit {

::testing::AssertionResult Golden(const std::string& testdata, const std::string& name,
                                  const codec::Image& image);

// The same comparison of image against want, with no files read or written;
// diff (when given) gets the image with the mismatched pixels red.
::testing::AssertionResult NearImage(const codec::Image& want, const codec::Image& image,
                                     codec::Image* diff = nullptr);

}  // namespace testkit
