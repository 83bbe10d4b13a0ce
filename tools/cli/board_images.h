// board_images.h - where the board program images are: next to the
// running program, in the build tree or the install.
#ifndef ZADADOR_TOOLS_BOARD_IMAGES_H
#define ZADADOR_TOOLS_BOARD_IMAGES_H

#include <string>

namespace zt {

// The directory of the board program images next to the running program:
// ../dsp (build tree) or ../share/zadador/dsp (installed). Empty when
// neither holds the image the variant needs.
std::string find_images(int variant);

// The image file name for a variant.
const char* image_name(int variant);

}  // namespace zt

#endif
