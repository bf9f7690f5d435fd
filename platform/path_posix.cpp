/*
 * Supplies the posix build's answer to which style native means.
 */
#include "platform/path.h"

namespace orvane {

pathStyle concrete(pathStyle style) { return style == pathStyle::native ? pathStyle::posix : style; }

}  // namespace orvane
