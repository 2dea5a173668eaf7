// NSCoder: what an interface file gives an object it creates. A view made
// from an interface is initialised from its coder rather than with a frame,
// and is set up further in awakeFromNib once all outlets are connected.
#pragma once

#include "CGGeometry.h"

namespace platform {

struct NSCoder {
  CGRect frame;
};

}  // namespace platform
